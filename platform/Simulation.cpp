/*
 * Loads the simulator library at most once per process and hands it the simulated backends to
 * fill. LoadSimulators and FillSimBackend return true at once when QUORVEL_SIM is unset or empty;
 * otherwise both go through LoadLocked under the one loader mutex. That mutex also guards the
 * first problem text, which SimulatorsProblem returns.
 */
#include "platform/Simulation.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Folders.h"

namespace quorvel::platform {
namespace {

struct Loader {
  std::mutex mutex;
  bool tried = false;
  SimulatorPlugin* plugin = nullptr;
  std::string problem;  // the first one reported
};

Loader& TheLoader() {
  static Loader* loader = new Loader();  // never destroyed: the simulators stay loaded
  return *loader;
}

// Called with the loader's mutex held.
void Report(Loader& loader, const std::string& scenario, const std::string& error) {
  std::fprintf(stderr, "QUORVEL_SIM %s: %s\n", scenario.c_str(), error.c_str());
  if (loader.problem.empty()) loader.problem = scenario + ": " + error;
}

// The simulators, loaded on the first call (the loader's mutex held).
SimulatorPlugin* LoadLocked(Loader& loader, const std::string& scenario) {
  if (loader.tried) return loader.plugin;
  // Set before the attempt, so a failure is final too: later calls get the null plugin back
  // without another dlopen or a second report.
  loader.tried = true;
  // Tests link the simulators; a program loads them from its own folder, by
  // absolute path, so no search path decides which library runs.
  void* handle = dlopen(kSimLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    const std::string folder = ModuleFolder();
    if (folder.empty()) {
      Report(loader, scenario, "the program folder is unknown, so the simulators cannot be loaded");
      return nullptr;
    }
    // The root folder is already a slash, so it is dropped here: "/" gives /libQvSim.so, while
    // /opt/app gives /opt/app/libQvSim.so.
    const std::string path = (folder == "/" ? std::string() : folder) + "/" + kSimLibrary;
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // Reading dlerror clears its message, so it is called once and the result kept.
      const char* why = dlerror();
      Report(loader, scenario, why ? why : "cannot load " + path);
      return nullptr;
    }
  }
  auto entry = reinterpret_cast<SimEntry>(dlsym(handle, kSimEntry));
  if (!entry) {
    Report(loader, scenario, std::string("the simulators lack ") + kSimEntry);
    return nullptr;
  }
  std::string error;
  loader.plugin = entry(kSimInterfaceVersion, scenario.c_str(), &error);
  if (!loader.plugin) Report(loader, scenario, error);
  return loader.plugin;
}

}  // namespace

SimBackend::~SimBackend() = default;

std::string SimScenarioPath() {
  const char* path = std::getenv("QUORVEL_SIM");
  return path ? path : "";
}

bool LoadSimulators() {
  const std::string scenario = SimScenarioPath();
  if (scenario.empty()) return true;
  auto& loader = TheLoader();
  std::lock_guard lock(loader.mutex);
  return LoadLocked(loader, scenario) != nullptr;
}

bool FillSimBackend(SimBackend& backend) {
  const std::string scenario = SimScenarioPath();
  if (scenario.empty()) return true;
  SimulatorPlugin* plugin = nullptr;
  {
    auto& loader = TheLoader();
    std::lock_guard lock(loader.mutex);
    plugin = LoadLocked(loader, scenario);
  }
  if (!plugin) return false;
  std::string error;
  // Fill runs with the loader's mutex released, since the mutex is not recursive and a filler that
  // came back to these functions would deadlock. It is taken again only to report.
  if (plugin->Fill(backend, &error)) return true;
  auto& loader = TheLoader();
  std::lock_guard lock(loader.mutex);
  Report(loader, scenario, error);
  return false;
}

std::string SimulatorsProblem() {
  auto& loader = TheLoader();
  std::lock_guard lock(loader.mutex);
  return loader.problem;
}

}  // namespace quorvel::platform
