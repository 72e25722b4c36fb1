/*
 * Grabs a widget, paints the grab over a filled background and saves the result as PNG; the
 * shorter overload takes the background from the widget's palette.
 */
#include "tools/gallery/Screenshot.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace gallery {

bool saveScreenshot(QWidget& widget, const std::filesystem::path& file, const QColor& background) {
    widget.ensurePolished();
    if (widget.size().isEmpty()) widget.adjustSize();
    const QPixmap grabbed = widget.grab();
    if (grabbed.isNull()) return false;
    QImage image(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    // Set before drawing, so positions are in widget units: at ratio 2 a 100 by 50 widget fills
    // the 200 by 100 image.
    image.setDevicePixelRatio(grabbed.devicePixelRatio());
    image.fill(background);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        p.drawPixmap(0, 0, grabbed);
    }
    // The code isn't checked: without the folder, the save fails and returns false.
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    return image.save(QString::fromStdString(file.string()), "PNG");
}

bool saveScreenshot(QWidget& widget, const std::filesystem::path& file) {
    return saveScreenshot(widget, file, widget.palette().color(QPalette::Window));
}

}  // namespace gallery
