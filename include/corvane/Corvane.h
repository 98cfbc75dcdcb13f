// Corvane: media components for desktop programs.
//
// The umbrella header: every public header of the kit. A host built with Qt 6
// Widgets (linking Corvane::Qt) also gets the Qt parts: the main-thread
// hand-off for Qt's event loop, the encoder's preview window, the DVD title
// dialog and bitmap-image conversion.
//
//   TRADedizi   plays a file, an address or a DVD title in a window   corvane/FFPlay.h
//   TVEZorovar  runs transcoding tasks                                corvane/FFEncode.h
//   TFFDecoder  describes a medium                                    corvane/FFDecode.h
//   TFFLogger   receives every message of the kit and the libraries   corvane/FFLog.h
#pragma once

#include <corvane/Bitmap.h>
#include <corvane/Component.h>
#include <corvane/DVDAddress.h>
#include <corvane/DVDListing.h>
#include <corvane/DVDPlugIn.h>
#include <corvane/DVDTitle.h>
#include <corvane/Export.h>
#include <corvane/FFDecode.h>
#include <corvane/FFEncode.h>
#include <corvane/FFLoad.h>
#include <corvane/FFLog.h>
#include <corvane/FFPlay.h>
#include <corvane/Format.h>
#include <corvane/FormatConverter.h>
#include <corvane/NativeWindow.h>
#include <corvane/OutputFiles.h>
#include <corvane/Previewer.h>
#include <corvane/Rect.h>
#include <corvane/RipSettings.h>
#include <corvane/TaskOptions.h>
#include <corvane/Threads.h>
#include <corvane/Utils.h>
#include <corvane/Version.h>
#include <corvane/VideoFilters.h>

#if defined(QT_WIDGETS_LIB)
#include <corvane/qt/BitmapImage.h>
#include <corvane/qt/DVDSelectFrm.h>
#include <corvane/qt/MainThread.h>
#include <corvane/qt/PreviewWindow.h>
#endif
