#!/usr/bin/env python3
"""velsh on a terminal: a session driven through a pseudo-terminal, as a
person would type it. The prompt and the continuation prompt, values, a
function defined over several lines then called and redefined, an `if`
waiting for its `else`, a compile
error then a correct line, a fatal error then a line that uses a global
made before it, SIGINT (Ctrl-C) at the prompt and during an endless loop,
history kept in $HOME/.velsh_history, Ctrl-D ending a program's read, and
Ctrl-D at the prompt ending the session with status 0.

Arguments: velsh, a scratch folder (the session's $HOME)."""
import os
import pty
import re
import select
import shutil
import signal
import sys
import time

PROMPT = 'vel> '
MORE = '...> '


class Session:
    def __init__(self, velsh, home):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ['HOME'] = home
            os.environ['TERM'] = 'xterm'
            os.execv(velsh, [velsh])
        self.seen = ''

    def expect(self, text, timeout=20):
        """Reads until `text` has appeared; returns what came before it."""
        end = time.time() + timeout
        while text not in self.seen:
            left = end - time.time()
            if left <= 0:
                raise AssertionError('timed out waiting for %r; the terminal showed:\n%s' % (text, self.seen))
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    data = b''
                if not data:
                    raise AssertionError('velsh ended while waiting for %r; it showed:\n%s' % (text, self.seen))
                self.seen += data.decode('utf-8', 'replace').replace('\r\n', '\n')
        before, self.seen = self.seen.split(text, 1)
        return before

    def send(self, text):
        os.write(self.fd, text.encode())

    def answer(self, typed, prompt=PROMPT):
        """What velsh wrote after the line `typed` up to the next prompt, a
        line end after each line, without the terminal's echo of the line
        (which a terminal may show twice when the line is typed while velsh
        is still busy)."""
        shown = self.expect(prompt).split('\n')
        echo = lambda l: l == typed or l.endswith(MORE + typed) or l.endswith(PROMPT + typed)
        return ''.join(l + '\n' for l in shown[:-1] if not echo(l)) + shown[-1]

    def line(self, text):
        self.send(text + '\r')

    def wait(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    self.seen += os.read(self.fd, 4096).decode('utf-8', 'replace')
                except OSError:
                    pass
        raise AssertionError('velsh did not end; the terminal showed:\n' + self.seen)

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def check(what, got, want):
    if got != want:
        raise AssertionError('%s: got %r, want %r' % (what, got, want))


def main():
    velsh, home = sys.argv[1], sys.argv[2]
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    s = Session(velsh, home)
    try:
        return talk(s, home)
    finally:
        s.kill()


def talk(s, home):
    s.expect(PROMPT)

    s.line('6 * 7')
    check('a value', s.answer('6 * 7'), '42\n')

    # A function over three lines: the continuation prompt, then the call.
    s.line('global Fact(n)')
    check('continuation', s.answer('global Fact(n)', MORE), '')
    s.line('  if n <= 1 then 1')
    s.expect(MORE)
    s.line('  else n * Fact(n - 1);')
    check('no value after ;', s.answer('  else n * Fact(n - 1);'), '')
    s.line('Fact(6)')
    check('call', s.answer('Fact(6)'), '720\n')
    s.line('global Fact(n) n + 1000;')
    s.expect(PROMPT)
    s.line('Fact(6)')
    check('redefined', s.answer('Fact(6)'), '1006\n')

    # An `if` could still take an `else` on the next line: an empty line
    # runs it, and so does a line that does not begin with `else`.
    s.line('if 6 > 5 then "yes"')
    s.expect(MORE)
    s.line('')
    check('an if run by an empty line', s.answer(''), '"yes"\n')  # the echo of '' is gone
    s.line('if nil then "yes"')
    s.expect(MORE)
    s.line('else "no"')
    check('its else on the next line', s.answer('else "no"'), '"no"\n')
    s.line('if true then 1')
    s.expect(MORE)
    s.line('1 + 1')
    check('a line after an if', s.answer('1 + 1'), '1\n2\n')

    s.line('1 +* 2')
    check('compile error', s.answer('1 +* 2'),
          "<input>:1:4: expected an expression, found '*'\n   ^\n")
    s.line('global kept := "kept";')
    s.expect(PROMPT)
    s.line('Fact(nil)')
    check('fatal report', s.answer('Fact(nil)'),
          'EnsureNumberOperands: invalid lower operand\n\nFunction stack:\n'
          '0: input (next PC = 0x3)\n1: Fact (next PC = 0x5)\n')
    s.line('kept & "!"')
    check('global after a fatal error', s.answer('kept & "!"'), '"kept!"\n')

    # Ctrl-C at the prompt drops what was typed, and an open input.
    s.send('12345')
    s.expect('12345')
    s.send('\x03')
    s.expect(PROMPT)
    s.line('begin')
    s.expect(MORE)
    s.send('\x03')
    s.expect(PROMPT)
    s.line('3 + 4')
    check('after Ctrl-C at the prompt', s.answer('3 + 4'), '7\n')

    # Ctrl-C during an endless loop: the interrupt report, then the prompt.
    s.line('global spins := 0; Print("spinning"); loop spins := spins + 1')
    s.expect('"spinning"\n')  # the loop runs now
    time.sleep(0.3)
    s.send('\x03')
    report = s.expect(PROMPT)
    if "HaikuSIGINTHandler: quitting on user's request" not in report or '0: input (next PC = ' not in report:
        raise AssertionError('interrupt report: %r' % report)
    s.line('spins > 0')
    check('the loop ran and its global stays', s.answer('spins > 0'), 'TRUE\n')

    # Ctrl-D while a program reads ends that read, not the session.
    s.line('_GetChar()')
    s.expect('_GetChar()\n')
    time.sleep(0.3)
    s.send('\x04')
    s.expect(PROMPT)
    s.line('40 + 2')
    check('after a program met the end of input', s.answer('40 + 2'), '42\n')

    # As above: the prompt is written before the line editor has the
    # terminal again; a Ctrl-D typed in between can be lost under load.
    time.sleep(0.3)
    s.send('\x04')
    status = s.wait()
    check('exit status after Ctrl-D', os.WEXITSTATUS(status) if os.WIFEXITED(status) else status, 0)

    with open(os.path.join(home, '.velsh_history'), encoding='utf-8', errors='replace') as f:
        history = f.read()
    for typed in ('6\\040*\\0407', 'Fact(6)', 'spins\\040>\\0400'):
        if typed not in history:
            raise AssertionError('%r not in the history file:\n%s' % (typed, history))
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
