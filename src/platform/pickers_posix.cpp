// Linux pickers: zenity's file selection dialog, found through PATH.
#include "platform/pickers.h"

#include <vector>

#include "platform/process.h"

namespace tavu::platform {

std::string showPicker(PickKind kind, std::string_view folderTitle) {
  std::vector<std::string> args{"--file-selection"};
  if (kind == PickKind::folder) {
    args.push_back("--directory");
    args.push_back("--title=" + std::string(folderTitle));
  } else {
    args.push_back("--file-filter=Zip (*.zip) | *.zip");
  }
  std::string ignored;
  return runCapture("zenity", args, ignored).value_or("");
}

}  // namespace tavu::platform
