#pragma once

class kaLexer;

// Reads one image program (a name, or nested calls with parentheses and commas) from the lexer and
// returns its text in the canonical spelling the image registry names it by: one space before each
// token except "(", "," and ")", none at the start. Empty when none. Valid until the next call on
// the same thread. A brace met before the parentheses balance is pushed back and ends the program,
// so a broken program cannot swallow the rest of a material.
const char *R_ParsePastImageProgram(kaLexer &src);
