/*
 * Works through one launch in fixed stages: find the viewer's command, get the socket folder,
 * settle on a window, hand over the path, bring the window forward. Each stage returns early on
 * failure, so the later ones can rely on a filled window. The viewer's command is required even
 * when an already open window could take the file.
 */
#include "launcher/Launcher.h"

#include <iostream>

#include "launcher/Dialogs.h"
#include "launcher/Texts.h"
#include "launcher/ViewerChannel.h"
#include "launcher/ViewerLocator.h"
#include "platform/Folders.h"

namespace quorvel::launcher {

int Run(const LauncherOptions& options, std::chrono::milliseconds startWait) {
  const Texts& texts = TextsFor(options.japanese);
  auto noViewer = [&] {
    ShowErrorDialog(texts, texts.openError, texts.downloadUrl);
    return kExitNoViewer;
  };

  const auto viewer = FindViewer();
  if (!viewer) return noViewer();
  const std::string folder = ViewerSocketFolder();
  if (folder.empty()) {
    const auto runtime = platform::CheckRuntimeFolder();
    std::cerr << "PlotLauncher: the runtime folder \"" << runtime.folder << "\" cannot be used"
              << (runtime.problem.empty() ? std::string() : ": it " + runtime.problem) << "\n";
    return noViewer();
  }

  ViewerWindow window;
  bool haveWindow = false;
  if (options.append) {
    const std::vector<ViewerWindow> windows = CollectViewerWindows(folder);
    if (windows.size() == 1) {
      window = windows[0];
      haveWindow = true;
    } else if (windows.size() > 1) {
      std::vector<std::string> titles;
      for (const ViewerWindow& w : windows) titles.push_back(w.title);
      const int chosen = ShowChooser(texts, titles);
      // With two windows, 0 and 1 pass; -1 (cancelled) or 2 ends the run before the list is
      // indexed.
      if (chosen < 0 || chosen >= static_cast<int>(windows.size())) return kExitCancelled;
      window = windows[static_cast<size_t>(chosen)];
      haveWindow = true;
    }
  }
  // Reached without a window when append is off or no open window matched. A true result means
  // window has been filled.
  if (!haveWindow && !StartViewer(*viewer, folder, startWait, window)) return noViewer();

  if (options.path.empty()) return kExitDone;
  std::string error;
  if (!SendPathToViewer(window, options.path, error)) {
    std::cerr << "PlotLauncher: " << error << "\n";
    ShowErrorDialog(texts, texts.handOverError, "");
    return kExitHandOverFailed;
  }
  // The file is already handed over, so a failure here gets a status and a stderr line but no
  // dialog.
  if (!PresentViewer(window, error)) {
    std::cerr << "PlotLauncher: " << error << "\n";
    return kExitNotPresented;
  }
  return kExitDone;
}

}  // namespace quorvel::launcher
