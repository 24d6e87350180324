// Keeps the utils library non-empty while its helpers are header-only.
namespace fathomly::utils {
int utils_library_anchor = 0;
}
