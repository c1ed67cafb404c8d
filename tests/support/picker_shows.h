// Which of its views a location picker dialog shows, read from its widget
// tree: the request form or its done page laid into the dialog, else the
// list of locations.
#pragma once

#include "ui/screens/location_picker_views.h"

#include <QDialog>
#include <QString>

enum class PickerShows { picker, request, done };

inline PickerShows pickerShows(const QDialog* dialog)
{
    const auto shown = [](const QWidget* view) { return view && !view->isHidden(); };
    if (shown(dialog->findChild<DoneView*>(QString(), Qt::FindDirectChildrenOnly)))
        return PickerShows::done;
    if (shown(dialog->findChild<RequestView*>(QString(), Qt::FindDirectChildrenOnly)))
        return PickerShows::request;
    return PickerShows::picker;
}
