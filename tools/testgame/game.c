/* The test game: reads "config.json" from its working folder and writes the value of its "token" member
   (or "no config") to "played.txt", then exits. Enough to show which folder the launcher started it in
   and what it handed over. */
#include <stdio.h>
#include <string.h>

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
  return 0;
}
