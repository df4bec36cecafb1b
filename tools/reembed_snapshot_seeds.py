#!/usr/bin/python3
"""Embeds the current demo menu page source in the hand-made snapshot fuzz seeds, by hand.

A snapshot names its document by its source, so once guis/demo/menu_page.rui changes every seed
made from an older snapshot of it is refused as another document before it reaches what it was
made for. The seeds saved from the page itself (menu_page-*.json) are written again by the disabled
test InstanceSnapshot.DISABLED_WriteCommittedSnapshots; the seeds below were edited by hand from
such a snapshot, so only their source is replaced and the rest of each, the fault it carries, is
kept byte for byte. A seed whose source has CRLF line ends gets the page with CRLF line ends.

Usage: tools/reembed_snapshot_seeds.py [SEED...]   (names under fuzz/corpus/rui_snapshot/, default
the ones below)
"""

import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "demo/basevlq/pak2/guis/demo/menu_page.rui")
SEEDS = os.path.join(ROOT, "fuzz/corpus/rui_snapshot")
HAND_MADE = ["editor_40_25", "legacy_crlf", "modal_outside", "widgets_reader", "motion_duplicate_owner",
             "motion_duration_conflict", "motion_negative_progress", "motion_progress_exceeds",
             "motion_property_out_of_range", "motion_reduced_conflict", "motion_reduced_fade", "motion_retarget_kind",
             "motion_unknown_owner"]


def source_literal(raw):
    """The span of the document's source string literal, quotes included."""
    key = '"source":"'
    start = raw.find(key)
    if start < 0:
        raise ValueError("no document source")
    start += len(key) - 1
    end = start + 1
    while end < len(raw) and raw[end] != '"':
        end += 2 if raw[end] == "\\" else 1
    if end >= len(raw):
        raise ValueError("the document source does not end")
    return start, end + 1


def main(names):
    with open(PAGE, encoding="utf-8", newline="") as f:
        page = f.read()
    for name in names:
        path = os.path.join(SEEDS, name + ".json")
        with open(path, encoding="utf-8", newline="") as f:
            raw = f.read()
        start, end = source_literal(raw)
        old = json.loads(raw[start:end])
        new = page.replace("\n", "\r\n") if "\r\n" in old else page
        # The snapshot writer escapes every non-ASCII character, as json.dumps does by default.
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(raw[:start] + json.dumps(new) + raw[end:])
        print(f"{name}: {'unchanged' if old == new else 'source replaced'}")


if __name__ == "__main__":
    main(sys.argv[1:] or HAND_MADE)
