#pragma once

class kaCmdArgs;

// "ui_exportLegacy <guis/source.gui> <ui-import/output.json>": the GUI's token stream after the
// engine's own preprocessing, written as JSON for translation; nothing of the GUI runs.
void RetainedUI_ExportLegacy(const kaCmdArgs &args);
