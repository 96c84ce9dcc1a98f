// The folder that "~" stands for, in the program and in its command-line
// tool alike: $HOME, and the account's home folder (the password database's)
// only when HOME is unset or empty. The configuration folder, the known
// hosts and the keys in ~/.ssh all follow it.
#pragma once

#include <string>

// $HOME, else the account's home folder; empty when neither is known.
std::string IdHomeFolder();

// Sets HOME to the account's home folder when it is unset or empty, so that
// every folder computed later (Qt's among them, which would take "/" for an
// empty HOME) agrees with IdHomeFolder. Called first thing in main(), before
// any thread starts and before anything reads HOME.
void IdSetHomeWhenUnset();
