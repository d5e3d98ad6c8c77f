// The session's commands: a colon and one word.
:load {dir}/_loaded.ns
// expect: 42
loadedVariable + Twice(1)
// expect: 23
:load {dir}/missing.ns
// expect stderr: velsh: cannot read {dir}/missing.ns
:load
// expect stderr: velsh: :load needs a file name
:load {dir}/_broken.ns
// expect stderr: {dir}/_broken.ns:2:11: expected an expression, found ')'
// expect stderr: Print(1 + )
// expect stderr:           ^
local n := 3;
n * 2
// expect: 6
:listing
// expect: function input (<input>:1:1): 0 arguments, stack 2
// expect:   arg frame: 0 _nextArgFrame, 1 _parent, 2 _implementor, 3 loadedVariable, 4 n
// expect:   0000  get-var 4                   ; n
// expect:   0001  push-constant 8             ; 2
// expect:   0004  freq-func 7                 ; multiply
// expect:   0007  return
// expect: 
:gc
// expect match: heap 8192 bytes: \d+ in use, \d+ free \(\d+ free before the collection\)
:frobnicate
// expect stderr: velsh: unknown command :frobnicate (:help lists them)
:help
// expect: Type NewtonScript; an input runs when it is complete at the end of a line, and its
// expect: value is printed (nothing for nil, nor when the input ends with ';').
// expect:   :help          this text
// expect:   :quit          end the session (as end of input does)
// expect:   :load FILE.ns  compile and run a file in the session
// expect:   :listing       the bytecode of the last input
// expect:   :gc            collect the garbage and show the heap figures
:quit
"never run"
