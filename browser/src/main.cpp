// The browser program. Configuration comes from the environment only; there
// are no command-line flags.
#include "browser/src/shell/startup.h"

int main() { return vorlen::browser::start_browser(); }
