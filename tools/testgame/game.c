/* The test game: reads "config.json" from its working folder and writes the value of its "token" member
   (or "no config") to "played.txt", then exits. Enough to show which folder the launcher started it in
   and what it handed over. While a file "hold.txt" is in its folder it keeps running (and keeps the
   file "data/held.bin", when there is one, open), so tests can look at a game that outlives the
   launcher or holds a file. */
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#define pause_a_moment() Sleep(100)
#else
#include <unistd.h>
#define pause_a_moment() usleep(100000)
#endif

int main(void) {
  char buf[16384];
  size_t n = 0;
  FILE* in = fopen("config.json", "rb");
  if (in) {
    n = fread(buf, 1, sizeof buf - 1, in);
    fclose(in);
  }
  buf[n] = 0;
  FILE* out = fopen("played.txt", "wb");
  if (!out) return 1;
  const char* key = strstr(buf, "\"token\":\"");
  if (!in) {
    fputs("no config", out);
  } else if (key) {
    const char* v = key + 9;
    const char* end = strchr(v, '"');
    fwrite(v, 1, end ? (size_t)(end - v) : strlen(v), out);
  }
  fclose(out);
  FILE* held = fopen("data/held.bin", "rb");
  for (;;) {
    FILE* hold = fopen("hold.txt", "rb");
    if (!hold) break;
    fclose(hold);
    pause_a_moment();
  }
  if (held) fclose(held);
  return 0;
}
