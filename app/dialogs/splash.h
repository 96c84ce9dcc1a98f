// The start-up splash: an About box shown as a bare white panel for a moment
// while the main window is being created.
#pragma once

#include "dialogs/about.h"

#include <QtGlobal>

#include <memory>

// Makes the splash from a new About box: the version on its label, no frame,
// no Close button, 50 pixels lower than the About box, white.
std::unique_ptr<TfmAbout> CreateSplash(quint16 major, quint16 minor, quint16 release);

// Shows the splash, not modally, and has it painted on screen at once.
void ShowSplash(TfmAbout& splash);
