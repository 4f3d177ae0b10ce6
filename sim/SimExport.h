/*
 * Exports marked symbols when QV_SIM_BUILD is defined; otherwise expands to nothing.
 */
#pragma once
#if defined(QV_SIM_BUILD)
#define QV_SIM_API __attribute__((visibility("default")))
#else
#define QV_SIM_API
#endif
