// User-visible texts of the launcher, in Japanese and English.
#pragma once

#include <string>

namespace quorvel::launcher {

struct Texts {
  const char* fontFace;
  const char* openError;    // the viewer cannot be found or started
  const char* downloadUrl;  // the viewer's download page
  const char* chooserCaption;
  const char* ok;
  const char* cancel;
  const char* handOverError;  // the viewer did not take the file
};

const Texts& TextsFor(bool japanese);

inline constexpr char kErrorDialogTitle[] = "PlotLauncher";

}  // namespace quorvel::launcher
