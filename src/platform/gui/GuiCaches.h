#pragma once

// Caches that Qt fills as windows paint and keeps for the life of the process.
namespace GuiCaches
{

// Drops what no widget holds any more: the style's pictures and, where Qt's
// private font header is at hand, the font engines with their glyph images
// and shaping tables. Made again at their next use, as at the first.
void dropUnused();

} // namespace GuiCaches
