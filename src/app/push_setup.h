#pragma once
// The pushes to the phone as the program sets them up: a channel for each one whose keys are
// set, the notifier that decides what goes out, the test message. User-interface thread.

#include <QImage>
#include <QStringList>

#include "app/app_context.h"
#include "app/settings.h"

namespace movarix {

// Adds a channel to ctx.pushes for each channel configured in settings and, when there is any,
// makes ctx.pushNotifier (polling once a second). Returns the lines to tell (a channel left off
// for a setting missing or not usable), never holding a secret.
QStringList setUpPushes(AppContext& ctx, const Settings& settings);

// A test message with this picture (null: none) to every channel; reply is called once a
// channel, on that channel's worker thread. Returns how many channels were asked (0: none is
// configured). For the page's 发送测试通知 button and --notify-test.
int sendTestMessage(AppContext& ctx, const QImage& picture, TestReply reply);

// --notify-test: the test message to every configured channel, waiting for each channel's
// outcome (an attempt is bounded, so this ends), one line each on standard output. picture:
// the source's when it could be read, else a made-up one. Returns the exit code: 0 when every
// channel delivered, 1 otherwise (also when none is configured).
int runNotifyTest(AppContext& ctx, const QImage& picture);

// A test picture: a gradient with the time on it, 640 x 480.
QImage madeTestPicture();

}  // namespace movarix
