#pragma once
// The connect dialog's Encryption choice as the program's settings file keeps
// it (key "Connect/Encryption"), apart from Login.ini, whose two lines stay
// as they are.

#include "IdFTP.h"

#include <QString>

// The stored choice; plain FTP when none is stored or the stored one is unknown.
TIdUseTLS LoadEncryption();
// Stores the choice for the next run.
void SaveEncryption(TIdUseTLS encryption);
// The word that the settings file holds for a choice ("plain", "explicit",
// "require-explicit", "implicit").
QString EncryptionWord(TIdUseTLS encryption);
