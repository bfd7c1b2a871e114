// The five commands the board understands. Each is one request and one reply
// whose first character echoes the command's code; any failed exchange stops
// the program. The function names are the trace's own words (see
// link/exchange.h): never rename them.
#pragma once

bool isSwitchOn();
bool isMotionDetected();
void ledOn();
void ledOff();
void sendAliveMsg();
