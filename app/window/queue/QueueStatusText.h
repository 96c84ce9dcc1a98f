#pragma once
// The whole queue's figures as text, in one place for the Queue pane and the
// status bar: "3 of 12 done, 1 failed, 1.2 MB of 8.0 MB, 650.0 kB/s".

#include "window/queue/QueueModel.h"

#include <QString>

// The figures: items done of all, the failed ones when there are any, the
// bytes moved of the known sizes, and the rate while items run.
QString QueueFiguresText(const TQueueModel::TFigures& figures);
// "Queue: " and the figures; empty when the queue is empty.
QString QueueStatusText(const TQueueModel::TFigures& figures);
