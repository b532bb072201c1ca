#pragma once

// The program's web addresses and the other figures fixed at build time. They are defined in a
// unit of their own that CMake writes from the XINGMU_* cache variables (sites.cpp.in): each
// executable links one such unit, so that the program and the test programs built beside it (the
// same code pointed at a loopback server) share every other object.
namespace xm::sites {

extern const char kSite1[];
extern const char kSite2[];
extern const char kSite3[];
extern const char kSite4[];
extern const char kSite5[];
extern const char kRelaySite[];
extern const char kContact[];
extern const char kStateDirDefault[];
// A web process that takes more memory than this is stopped; 0: by the machine's memory.
extern const unsigned kWebMemoryLimitMiB;

}  // namespace xm::sites
