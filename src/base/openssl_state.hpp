#pragma once
// OpenSSL's process-wide state. By default OpenSSL frees it in an exit handler, while
// threads that used it (the blocking pool's, which are detached) may still be ending:
// its per-thread clean-up then races the handler over the same lists, frees memory
// twice, and the process aborts on its way out. The state is kept to the end instead;
// the system takes it back with the process.

namespace vorn::openssl_state {

// Call before anything else uses OpenSSL: only the first initialisation decides.
void keep_until_exit();

}  // namespace vorn::openssl_state
