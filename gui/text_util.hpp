// Small text helpers of the dialogs: first words, leading numbers, the
// blank/underscore rule of one-word parameter values, printf into strings.
#pragma once

#include <optional>
#include <string>

namespace kyg {

// First word: leading blanks and tabs skipped, up to the next blank, tab
// or the end.
std::string first_word(const std::string& s);
// The integer or real number at the start of the text (after white space),
// as "%d" / "%f" read it; nullopt when the text does not begin with one.
std::optional<long> leading_int(const std::string& s);
std::optional<double> leading_real(const std::string& s);
bool has_digit(const std::string& s);
// Every blank after the first non-blank character becomes "_" within the
// first `limit` characters (all of them for -1).
std::string blanks_to_underscores(const std::string& s, int limit = -1);
// Every "_" within the first `limit` characters becomes a blank.
std::string underscores_to_blanks(const std::string& s, int limit = -1);
// The words of a text (runs of characters other than blank, tab, newline).
int word_count(const std::string& s);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string trim(const std::string& s);

}  // namespace kyg
