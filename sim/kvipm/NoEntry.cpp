// A hardware-access library that lacks its entry point, for the loader cases.
extern "C" __attribute__((visibility("default"))) int KVIPMVersion()
{
    return 5;
}
