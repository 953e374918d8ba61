#include "state.hpp"

int take(int v);

int use(Answers& a) {
  a.USED = 1;
  a.COMPARED = 2;
  a.PASSED = 3;
  a.INMETHOD = 4;
  a.ANSWER = 5;  // "a.ANSWER" in a comment or "a.ANSWER" in a string is no read
  a.SELFONLY = 100 - a.SELFONLY;
  ++a.COUNTED;
  a.PUSHED.push_back(1);
  a.INDEXED[2] = 7;
  const char* text = "a.ANSWER";
  int n = text[0] != 0 ? 0 : 1;
  if (a.USED) ++n;
  if (a.COMPARED == 2) ++n;
  n += take(a.PASSED) + a.twice();
  return n;
}
