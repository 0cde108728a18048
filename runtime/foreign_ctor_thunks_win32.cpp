// Constructors as Microsoft's compiler calls them: the object in ECX, the
// arguments on the stack and removed by the callee (as g++ does on this
// target), but `this` handed back in EAX, which the caller may go on using.
// g++'s constructors return nothing, so each constructor that a plug-in may
// call is exported (vantor_aliases.def) as a thunk that keeps `this` and
// returns it. 32-bit Windows only; the symbols carry the target's leading
// underscore.
//
// ORV_CTOR_THUNK name, constructor, bytes of stack arguments
asm(R"(
  .macro ORV_CTOR_THUNK name, target, argBytes
    .text
    .globl _\name
    .def _\name; .scl 2; .type 32; .endef
    .p2align 4
  _\name:
    pushl %ecx
    .if \argBytes
    pushl 8(%esp)
    .endif
    call _\target
    popl %eax
    ret $\argBytes
  .endm

  ORV_CTOR_THUNK orv_ctor_GenericLogger, _ZN13GenericLoggerC2Ev, 0
  ORV_CTOR_THUNK orv_copy_GenericLogger, _ZN13GenericLoggerC2ERKS_, 4
  ORV_CTOR_THUNK orv_ctor_scrThread, _ZN9GameTypes9scrThreadC2Ev, 0
  ORV_CTOR_THUNK orv_copy_scrThread, _ZN9GameTypes9scrThreadC2ERKS0_, 4
  ORV_CTOR_THUNK orv_ctor_GtaThread, _ZN9GameTypes9GtaThreadC2Ev, 0
  ORV_CTOR_THUNK orv_copy_GtaThread, _ZN9GameTypes9GtaThreadC2ERKS0_, 4
  ORV_CTOR_THUNK orv_ctor_NativeThread, _ZN12NativeThreadC2Ev, 0
  ORV_CTOR_THUNK orv_copy_NativeThread, _ZN12NativeThreadC2ERKS_, 4
  ORV_CTOR_THUNK orv_ctor_NativeFiberThread, _ZN17NativeFiberThreadC2Ev, 0
  ORV_CTOR_THUNK orv_copy_NativeFiberThread, _ZN17NativeFiberThreadC2ERKS_, 4

  .purgem ORV_CTOR_THUNK
)");
