"""The wheel carries the ambrel library, so it is for one platform, yet for
any Python 3 (the module reaches the library through ctypes): its tag is
py3-none-PLATFORM, PLATFORM being this machine's, or AMBREL_WHEEL_PLATFORM
(win_amd64 for a wheel around the Windows DLL)."""
import os

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel


class platform_distribution(Distribution):
    def has_ext_modules(self):
        return True   # a binary inside: a platform wheel, installed where platform files go


class platform_wheel(bdist_wheel):
    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", os.environ.get("AMBREL_WHEEL_PLATFORM") or platform


setup(distclass=platform_distribution, cmdclass={"bdist_wheel": platform_wheel})
