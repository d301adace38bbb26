// Native pickers: a dialog in which the owner chooses a launcher package (a zip file) or a release
// folder. Windows runs PowerShell with a Windows Forms dialog; Linux runs zenity.
#pragma once

#include <string>
#include <string_view>

namespace tavu::platform {

enum class PickKind { zipFile, folder };

// The one-line PowerShell scripts of the Windows dialogs, each passed as the single argument after
// "-Command". Only when the dialog ends with OK do they switch the console output to UTF-8 and print the
// chosen path, so a cancelled dialog prints nothing.
inline constexpr std::string_view kZipDialogScript =
    "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.OpenFileDialog; "
    "$f.Filter = 'Zip (*.zip)|*.zip'; if ($f.ShowDialog() -eq 'OK') { [Console]::OutputEncoding = "
    "[Text.Encoding]::UTF8; $f.FileName }";
// The folder dialog's script with the given description.
std::string folderDialogScript(std::string_view title);

// Shows the dialog and blocks until it is closed; gives everything the dialog program wrote to its
// standard output, untrimmed (UTF-8). A cancelled dialog, a program that is missing or cannot start, and
// a program that fails all give whatever reached standard output, usually "". Its error output and exit
// status are ignored. Holds no lock; two calls at once show two dialogs.
// `folderTitle` is the folder dialog's description.
std::string showPicker(PickKind kind, std::string_view folderTitle);

}  // namespace tavu::platform
