// The browser program. Configuration comes from the environment only; there
// are no command-line flags.
#include <cstdio>
#include <cstdlib>

#include "browser/src/app/environment.h"
#include "browser/src/app/launch_config.h"
#include "browser/src/app/wallet_startup.h"

namespace {

int start_browser()
{
    using namespace vorlen::browser;
    const StartupSettings settings = read_startup_settings(process_environment());
    auto resolver = make_resolver(settings);

    // A wallet that exists but cannot be loaded stops the program before any
    // window exists: starting without it could let a new wallet be written
    // over the user's file.
    auto wallet = load_startup_wallet(settings.wallet);
    if (!wallet) {
        std::fputs(wallet_failure_line(wallet.error()).c_str(), stderr);
        return 1;
    }
    auto shared_wallet = std::make_shared<vorlen::core::SharedWallet>(std::move(*wallet));

    // The window, its web views and the event loop come with the shell;
    // until then the program stops here, after the checks above.
    (void)resolver;
    (void)shared_wallet;
    std::fputs("vorlen: no window in this build yet\n", stderr);
    return 3;
}

} // namespace

int main() { return start_browser(); }
