// Compiled into the programs that load Qt WebEngine when they are built with the address
// sanitizer. The engine deletes some of its objects through a base of another size, which the
// sanitizer cannot suppress per library, and a GL driver it loads and unloads leaves leaks whose
// frames name no module; these programs check memory errors, not leaks. Every other program of
// the sanitizer run checks both.

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }
