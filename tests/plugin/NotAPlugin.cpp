// A loadable library without the plug-in's exports, for the loader's and the
// host's "not a plug-in" paths.

#ifdef _WIN32
#define NOT_A_PLUGIN_EXPORT __declspec(dllexport)
#else
#define NOT_A_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" NOT_A_PLUGIN_EXPORT int UnrelatedFunction() { return 7; }
