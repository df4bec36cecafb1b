#pragma once

class kaCmdArgs;

// "guiTraceProbe [click]": traces into every in-world GUI surface of the primary world and reports
// what the GUI trace answers; with click, the hit GUIs get the cursor moved there and a click.
void R_GuiTraceProbe_f(const kaCmdArgs &args);
