#pragma once

// The font registry's entry points the render system calls. Until the atlases land no font is
// registered and no atlas material exists.
// Releases the fonts; keepForRestart keeps what a device restart needs.
void R_DoneFreeType(bool keepForRestart);
// Finds again each atlas material whose declaration was purged.
void R_TTFRestoreAtlasMaterials();
