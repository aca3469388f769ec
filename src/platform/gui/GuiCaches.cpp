#include "platform/gui/GuiCaches.h"

#include <QPixmapCache>

#ifdef QUILLFEN_HAVE_GUI_PRIVATE
#include <QtGui/private/qfont_p.h>
#endif

namespace GuiCaches
{

void dropUnused()
{
    QPixmapCache::clear();
#ifdef QUILLFEN_HAVE_GUI_PRIVATE
    // Engines still in use (by a text that keeps its layout) stay alive with
    // their users; the others go.
    QFontCache::instance()->clear();
#endif
}

} // namespace GuiCaches
