#pragma once

// TrueType fonts. Until they land no face is loaded and no atlas material exists.
// Releases the fonts; keepForRestart keeps what a device restart needs.
void R_DoneFreeType(bool keepForRestart);
// Finds again each atlas material whose declaration was purged.
void R_TTFRestoreAtlasMaterials();
