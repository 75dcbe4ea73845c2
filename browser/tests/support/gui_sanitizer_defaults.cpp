// Defaults for the window tests, and for the program itself, when they are
// built with AddressSanitizer.
// GTK, WebKit and the libraries below them keep some allocations for the
// life of the process (fontconfig's caches, the D-Bus connection, the
// accessibility bridge, JavaScriptCore's heap); the leak check leaves those
// out by library. Matching by library needs whole allocation stacks, and
// GLib is built without frame pointers, so the slow unwinder is used.
// OpenSSL sets up its per-thread state on first use; the serving workers are
// never joined, so a worker still alive at exit shows that state as lost.
// Only what its one-time set-up allocates is left out.

extern "C" {

const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:OPENSSL_init_crypto\n";
}

}
