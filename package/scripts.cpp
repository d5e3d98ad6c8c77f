// Starting the install and remove scripts of a package: which object gets
// which message, with which arguments, and the package's remove frame.
#include "frames/frame.h"
#include "interp/funcstack.h"
#include "memory/refstack.h"
#include "memory/symbol.h"
#include "package/loader.h"

// The part frame: element 0 of the first object of the part data.
static Ref PartFrame(int i) {
  Ref pf = ObjectSlots(reinterpret_cast<ObjHeader*>(Package[i]))[0];
  if (!IsFrame(pf)) Crash("InitInstallScript: part frame is not a frame");
  return pf;
}

static Ref Form(Ref partFrame) {
  Ref form = GetSlot(partFrame, Intern("theForm"));
  return form;
}

void InitInstallScript(int i) {
  RefSP = -1;
  Ref partFrame = PartFrame(i);
  MakeEmptyFrame();
  RemoveFrame[i] = PopRef();
  Ref form = Form(partFrame);
  if (form != NILREF) {
    PushRef(RemoveFrame[i]);
    PushRef(form);
    PushRef(Intern("_VelInstallScript"));
    PushFunction(kSend, 1);
  } else {
    PushRef(partFrame);
    PushRef(RemoveFrame[i]);
    PushRef(partFrame);
    PushRef(Intern("devInstallScript"));
    PushFunction(kSend, 2);
  }
}

bool InitRemoveScript(int i) {
  RefSP = -1;
  Ref partFrame = PartFrame(i);
  Ref form = Form(partFrame);
  PushRef(RemoveFrame[i]);
  if (form != NILREF) {
    PushRef(form);
    PushRef(Intern("_VelRemoveScript"));
  } else {
    PushRef(partFrame);
    PushRef(Intern("devRemoveScript"));
  }
  PushFunction(kSendIfDefined, 1);
  return FuncSP == 0;
}
