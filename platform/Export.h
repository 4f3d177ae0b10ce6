// Exported names of libQvPlatform.so. The platform layer is one shared
// library, so everything it keeps for the process (the clock and its time
// scale, the loaded simulators, the time-zone provider, the module-folder
// override, the default task scheduler) exists once per process, however many
// of our libraries a program loads.
#pragma once

#if defined(QV_PLATFORM_BUILD)
#define QV_PLATFORM_API __attribute__((visibility("default")))
#else
#define QV_PLATFORM_API
#endif
