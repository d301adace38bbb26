/*
 * Builds the folder dialog's script as text, with the title placed inside the quoted description;
 * running it is left to the caller.
 */
#include "platform/pickers.h"

namespace tavu::platform {

std::string folderDialogScript(std::string_view title) {
  return "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
         "$f.Description = '" +
         std::string(title) +
         "'; if ($f.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = [Text.Encoding]::UTF8; $f.SelectedPath }";
}

}  // namespace tavu::platform
