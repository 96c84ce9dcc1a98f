#pragma once
// The Encryption and data-connection choices as the dialogs offer them: one
// list of each, shared by the connect dialog, the Settings dialog and the
// Site Manager. Each item's data is its enum value.

class QComboBox;

// Fills the box with the four Encryption choices.
void AddEncryptionChoices(QComboBox* box);
// Fills the box with the three data-connection modes.
void AddDataModeChoices(QComboBox* box);
// Selects the item whose data is the value; the first when none is.
void SelectChoice(QComboBox* box, int value);
