// The browser program. Configuration comes from the environment only; there
// are no command-line flags, and a sol:// argument opens as the only tab.
#include "browser/src/shell/startup.h"

int main(int argc, char** argv)
{
    return vorlen::browser::start_browser({}, std::vector<std::string>(argv, argv + argc));
}
