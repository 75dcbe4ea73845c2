#pragma once

#include "core/src/wallet/secret.h"

namespace vorlen::browser {

// The texts typed into the approval dialog: the password, its confirmation
// and the text field (a recovery phrase or a private key). They are secrets
// from the moment they are read, and move on into the wallet job that uses
// them.
struct DialogReplyFields {
    core::SecretBytes password;
    core::SecretBytes confirm;
    core::SecretBytes text;
};

} // namespace vorlen::browser
