"""Scans a pulse across the offset grid of par.dat once for every MW field
scaling in b1_inhom.dat, and prints the mean FOM per scaling and their
weighted average. For the pulse pulsetune wrote, that average is the
"#average FOM" of optpulse.dat: pulsetune optimizes exactly this number.

Run it in the folder of the optimization, through scan_scalings.sh:
  bash scan_scalings.sh [pulse file]      (default: optpulse.dat)
Each scaling gets a folder scale_<value> with the scaled pulse, a par.dat
and the FOM_outfile.dat of pulsescan. The amplitude limits of those par.dat
files are opened wide: a scaled pulse may exceed the limits of the
optimization, and pulsescan uses the limits for nothing but that check.

The three files are read with the programs' rules (tools/input_files.py);
the pulse may be optpulse.dat, whose '#' lines are dropped. pulsescan is
taken from $PULSESCAN if set, else from PATH, else from the build folder of
this repository.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent.parent
PROG = "scan_scalings"
WIDE = 1e6  # MHz, far beyond any pulse


def find_pulsescan():
    scan = os.environ.get("PULSESCAN") or shutil.which("pulsescan") \
        or str(TOP / "build" / "eval" / "pulsescan")
    if not os.access(scan, os.X_OK):
        sys.exit(f"{PROG}: pulsescan not found")
    return os.path.abspath(scan)  # it runs in the folder of each scaling


def import_inputs(scan):
    """tools/input_files.py of this repository, or the one installed beside
    pulsescan."""
    for folder in (TOP / "tools", Path(scan).resolve().parent):
        if (folder / "input_files.py").is_file():
            sys.path.insert(0, str(folder))
            break
    sys.dont_write_bytecode = True  # nothing left in the folder of programs
    import input_files
    return input_files


def mean_fom(path):
    """The mean FOM over the offsets of a FOM_outfile.dat."""
    foms = [float(line.split()[1]) for line in path.read_text().splitlines()
            if line.strip() and not line.startswith("#")]
    return sum(foms) / len(foms)


def main(argv):
    pulse_file = argv[0] if argv else "optpulse.dat"
    for name in ("par.dat", "b1_inhom.dat", pulse_file):
        if not os.path.isfile(name):
            sys.exit(f"{PROG}: no {name} here")
    scan = find_pulsescan()
    inputs = import_inputs(scan)
    try:
        par = inputs.read_par(inputs.PAR)
        scalings = inputs.read_b1(inputs.B1)
        nu_x, nu_y = inputs.read_pulse(pulse_file, skip_comments=True)
    except inputs.InputFileError as e:
        sys.exit(f"{PROG}: {e}")
    wide = inputs.par_text(par.values._replace(
        max_rfx=WIDE, max_rfy=WIDE, min_rfx=-WIDE, min_rfy=-WIDE))

    print(f"{'scaling':<10} {'weight':<10} mean FOM", flush=True)
    average = 0.0
    for s in scalings:
        scaling, weight = s.texts
        folder = Path(f"scale_{scaling}")
        folder.mkdir(exist_ok=True)
        (folder / inputs.PAR).write_text(wide)
        (folder / inputs.PULSE).write_text(inputs.pulse_text(
            [s.value * x for x in nu_x], [s.value * y for y in nu_y]))
        with open(folder / "pulsescan.log", "w") as log:
            status = subprocess.run([scan], cwd=folder, stdout=log).returncode
        if status != 0:
            sys.exit(status)
        mean = mean_fom(folder / "FOM_outfile.dat")
        print(f"{scaling:<10} {weight:<10} {mean:.10f}", flush=True)
        average += s.normalized * mean
    print(f"weighted average FOM: {average:.12f}")


if __name__ == "__main__":
    main(sys.argv[1:])
