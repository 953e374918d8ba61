/* The library's header defines max/min/abs macros: it stays in this unit alone. */
#include "pack_oracle.hpp"

#include <stdlib.h>
#include <string.h>

/* After the standard headers: its macros would break their declarations. */
#include <ccp4/pack_c.h>

/* Exported by the library though not declared in its header. */
void pack_wordimage_c(WORD* img, int x, int y, char* filename);
void pack_longimage_c(LONG* img, int x, int y, char* filename);

static char* dup_name(const char* name) {
  size_t n = strlen(name);
  char* s = malloc(n + 1);
  memcpy(s, name, n + 1);
  return s;
}

void oracle_pack_words(const int16_t* img, int x, int y, int version, const char* name) {
  size_t n = (size_t)x * (size_t)y;
  WORD* copy = malloc(n * sizeof(WORD) + 1);
  char* s = dup_name(name);
  memcpy(copy, img, n * sizeof(WORD));
  if (version == 1)
    pack_wordimage_c(copy, x, y, s);
  else
    v2pack_wordimage_c(copy, x, y, s);
  free(s);
  free(copy);
}

void oracle_pack_longs(const int32_t* img, int x, int y, int version, const char* name) {
  size_t n = (size_t)x * (size_t)y;
  LONG* copy = malloc(n * sizeof(LONG) + 1);
  char* s = dup_name(name);
  memcpy(copy, img, n * sizeof(LONG));
  if (version == 1)
    pack_longimage_c(copy, x, y, s);
  else
    v2pack_longimage_c(copy, x, y, s);
  free(s);
  free(copy);
}

void oracle_read_words(int16_t* img, const char* name) {
  char* s = dup_name(name);
  readpack_word_c((WORD*)img, s);
  free(s);
}

void oracle_read_longs(int32_t* img, const char* name) {
  char* s = dup_name(name);
  readpack_long_c((LONG*)img, s);
  free(s);
}

void oracle_image_size(const char* name, int* x, int* y) {
  char* s = dup_name(name);
  LONG lx = 0, ly = 0;
  imsiz_c(s, &lx, &ly);
  *x = lx;
  *y = ly;
  free(s);
}
