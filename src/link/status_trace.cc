/*
 * Turns socket status reports into trace lines made of two spaces, the reason's name, ": " and the
 * value. reasonName indexes the name table by the enum's value, so the table must stay in the same
 * order as THookSocketReason.
 */
#include "link/status_trace.h"

#include <string>

#include "platform/console.h"

namespace {

constexpr std::string_view kReasonNames[kHookSocketReasonCount] = {
    "HR_ResolvingBegin", "HR_ResolvingEnd", "HR_SocketCreate", "HR_SocketClose", "HR_Bind",
    "HR_Connect",        "HR_CanRead",      "HR_CanWrite",     "HR_Listen",      "HR_Accept",
    "HR_ReadCount",      "HR_WriteCount",   "HR_Wait",         "HR_Error",
};

}  // namespace

TMyEventObject* MyCallBack = nullptr;

std::string_view reasonName(THookSocketReason reason) { return kReasonNames[reason]; }

void TMyEventObject::MyStatus(TUDPBlockSocket* /*Sender*/, THookSocketReason Reason,
                              std::string_view Value) {
  std::string line = "  ";
  line.append(reasonName(Reason)).append(": ").append(Value);
  platform::WriteLine(line);
}
