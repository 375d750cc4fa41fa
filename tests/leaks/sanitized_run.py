"""Runs one test command of the sanitized build: under the sanitizer runtime, and once more when the leak
checker itself crashed at the interpreter's exit.

LeakSanitizer's tracer, which stops every thread to scan their memory, now and then dies of a signal of its
own ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error"). That run then checked no
leak at all, so it proves nothing either way; a second run checks them. Any other failure, and a second
crash of the checker, fails as it is.

This process runs without the runtime (ZARN_SANITIZER_PRELOAD becomes the command's LD_PRELOAD), so its
own exit is never checked."""
import os
import subprocess
import sys

CHECKER_CRASHED = b"LeakSanitizer has encountered a fatal error"


def main(command):
    env = dict(os.environ)
    preload = env.pop("ZARN_SANITIZER_PRELOAD", None)
    if preload:
        env["LD_PRELOAD"] = preload
    for attempt in (1, 2):
        run = subprocess.run(command, env=env, stderr=subprocess.PIPE)
        sys.stdout.flush()
        sys.stderr.buffer.write(run.stderr)
        sys.stderr.flush()
        if run.returncode == 0 or CHECKER_CRASHED not in run.stderr or attempt == 2:
            return run.returncode
        print(f"sanitized_run: the leak checker crashed at exit (exit {run.returncode}); running the test once more",
              file=sys.stderr, flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
