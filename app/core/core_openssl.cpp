#include <openssl/crypto.h>

namespace tolvane::core {

namespace {

// OpenSSL frees a thread's own state (its random generators, its error queue) when that thread
// ends, and by default tears itself down in an exit handler that also retires that per-thread
// clean-up. Qt's threads (the network access manager's worker among them) are detached: waiting for
// one returns before its thread-exit clean-up has run, and gRPC's threads may still be at work when
// main returns. The exit handler then races them: a worker's state is orphaned, or the library is
// freed under a thread still using it. So OpenSSL stays until the process is gone. This must be the
// library's first initialisation, hence a load-time initialiser of the application library.
const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

}  // namespace tolvane::core
