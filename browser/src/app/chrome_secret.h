#pragma once

namespace vorlen::browser {

struct App;

// After a chrome snapshot whose head approval reveals a secret: sends the
// chrome its words or its key on "chrome:secret" {id, what, words or key},
// in a script built in a zeroing buffer. Snapshots never carry the secret,
// and a reloaded chrome gets it again with the next snapshot.
void emit_chrome_secret(App& app);

} // namespace vorlen::browser
