"""The benchmarks' measure (tools/bench_measure.py) on the programs it is
built for: the floor's swaps counted through the preloaded swap log,
kevalo3d's frames from its own log, and a run that shows no frame reported
as a failure, not as figures."""

import os
import re
import subprocess
import sys
import unittest

SOURCE = os.environ.get('KEVALO_SOURCE_DIR',
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
BUILD = os.environ.get('KEVALO_BUILD_DIR', os.path.join(SOURCE, 'build'))
MEASURE = os.path.join(SOURCE, 'tools', 'bench_measure.py')
FLOOR = os.path.join(BUILD, 'tools', 'kevalo_bench_floor')
KEVALO3D = os.environ.get('KEVALO3D', os.path.join(BUILD, 'kevalo3d'))


def measure(*command, frame_log=False):
    """The exit status and the figures of a 2 s run of `command`."""
    result = subprocess.run([sys.executable, MEASURE, '-s', '640x480', '-t', '2', '--build', BUILD]
                            + (['--frame-log'] if frame_log else []) + ['--'] + list(command),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    figures = dict(re.findall(r'(\w+)=(\S+)', result.stdout))
    return result.returncode, figures, result.stderr


class BenchMeasure(unittest.TestCase):

    def test_counts_frames_and_reads_memory(self):
        for name, command, frame_log in (
                ('floor, by its swaps', [FLOOR, '-mode', 'c', '-tess', '320'], False),
                ('kevalo3d, by its frame log', [KEVALO3D, '--fullscreen', '--seed', '7'], True)):
            with self.subTest(name):
                status, figures, errors = measure(*command, frame_log=frame_log)
                self.assertEqual(status, 0, errors)
                self.assertGreaterEqual(int(figures['frames']), 2, figures)
                self.assertGreater(float(figures['cpu_s']), 0, figures)
                self.assertGreater(float(figures['pss_mib']), 0, figures)
                self.assertGreaterEqual(float(figures['rss_mib']), float(figures['pss_mib']),
                                        figures)
                self.assertEqual(figures['end'], 'stopped', figures)

    def test_no_frame_is_a_failure(self):
        # The floor refuses an unknown option and ends before drawing.
        status, figures, errors = measure(FLOOR, '-no-such-option')
        self.assertEqual(status, 1, errors)
        self.assertEqual(figures['frames'], '0')
        self.assertIn('no frame was measured', errors)


if __name__ == '__main__':
    unittest.main()
