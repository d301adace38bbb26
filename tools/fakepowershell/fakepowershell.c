/* A stand-in for powershell.exe in the Wine test of the pickers (and for a browser in the app-window test). It records its arguments (UTF-8, one per
 * line) and how it was asked to show its window in args.txt and window.txt beside itself, then prints a
 * chosen path holding Hebrew letters and spaces, with white space around it, as the dialog scripts do:
 * a zip file for the open-file dialog, a folder otherwise. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

static FILE *besideSelf(const wchar_t *name) {
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return NULL;
  wchar_t *slash = wcsrchr(path, L'\\');
  if (!slash) return NULL;
  wcscpy(slash + 1, name);
  return _wfopen(path, L"wb");
}

static void writeUtf8(FILE *f, const wchar_t *w) {
  char buf[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
  if (n > 1) fwrite(buf, 1, (size_t)(n - 1), f);
}

int main(void) {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int zip = 0;
  FILE *f = besideSelf(L"args.txt");
  for (int i = 1; argv && i < argc; i++) {
    if (f) {
      writeUtf8(f, argv[i]);
      fputc('\n', f);
    }
    if (wcsstr(argv[i], L"OpenFileDialog")) zip = 1;
  }
  if (f) fclose(f);

  STARTUPINFOW si;
  GetStartupInfoW(&si);
  f = besideSelf(L"window.txt");
  if (f) {
    fprintf(f, "useShowWindow=%d showWindow=%d console=%d\n", (si.dwFlags & STARTF_USESHOWWINDOW) != 0,
            (int)si.wShowWindow, GetConsoleWindow() != NULL);
    fclose(f);
  }

  const char *out = zip ? " \t C:\\חבילות של המשגר\\launcher 3.2.zip \r\n"
                        : "  C:\\משחק שלי\\release build\r\n\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, (DWORD)strlen(out), &written, NULL);
  return 0;
}
