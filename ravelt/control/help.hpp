// The HELP keyword and the terminal help browser: a text file of numbered
// topics arranged as a tree, shown a page at a time, with the subtopics in
// columns and a choice made by typing the beginning of a title.
//
// The help file: a topic line begins with its level (a number), blanks and
// its title; the lines up to the next topic line are its text (empty lines
// dropped). There is one level-0 topic, the root.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "keywords.hpp"

namespace rav::control {

struct HelpTopic {
  std::string title;
  std::vector<std::string> text;
  HelpTopic* parent = nullptr;
  std::vector<std::unique_ptr<HelpTopic>> subtopics;  // in reverse file order
};

// The help library of the program run (read once, kept for later HELP lines).
struct HelpLibrary {
  std::unique_ptr<HelpTopic> root;
};

// Reads the topic tree from the file's text. A fault of the file's structure
// writes its message to `out` and throws ProgramStop with status 3 (a topic
// line out of order), 4 (a second level-0 topic) or 5 (the first topic not
// at level 0).
std::unique_ptr<HelpTopic> read_help_tree(std::istream& file, std::ostream& out);

// Browses `topic` on `in` / `out` for a terminal of `columns` columns and
// `page` lines per page, until the user leaves it. `clear` clears the screen.
void browse_help(const HelpTopic& topic, std::istream& in, std::ostream& out, int columns, int page,
                 void (*clear)());

// HELPFILE: the help file `name` (lower-cased) + ".hlp" in the directory of
// CCP4_HELPDIR (else the program's own help directory), through CHELPFILE,
// browsed on the standard input and output (the terminal), never on a
// keyword file or a command file: their lines stay keyword lines. A file
// that cannot be opened writes "cannot open <path>" to standard error and
// ends the program with status 2.
void HELPFILE(core::Program& p, const std::string& name);
void HELPCMD(core::Program& p);

// The browser (HELPCMD) when the program runs at a terminal and its standard
// input is one, else only a note to the log: the browser's answers would be
// taken from whatever the standard input holds (keyword lines among them).
// Used by HELP and by the strategy command loop's HELP.
void help_at_terminal(core::Program& p);

// HELP: help_at_terminal.
KeyResult KEY_HELP(KeywordCall& c);

}  // namespace rav::control
