# Type stubs of vell.testing, for editors and type checkers.
import subprocess
from contextlib import AbstractContextManager
from typing import Any, Iterator, List, Optional, Sequence

import vell

class Lab:
    velld_lab: str
    name: str
    user: str
    password: str
    timeout: float
    namespace: str
    inventory: dict
    switches: List[dict]
    devices: List[vell.Device]
    def inside(self) -> AbstractContextManager[Lab]: ...
    def discover(self, timeout: Optional[float] = ...) -> List[vell.Device]: ...
    def exec(self, argv: Sequence[str], node: Optional[str] = ..., **kwargs: Any) -> subprocess.CompletedProcess: ...
    def down(self) -> None: ...

def find_velld_lab() -> Optional[str]: ...
def why_not() -> Optional[str]: ...
def lab(devices: int = ..., *, topology: Optional[str] = ..., profile: Optional[str] = ..., timer: int = ...,
        tftp: Optional[str] = ..., args: Sequence[str] = ..., user: str = ..., password: str = ...,
        timeout: float = ..., name: Optional[str] = ...) -> AbstractContextManager[Lab]: ...
def vell_lab(request: Any) -> Iterator[Lab]: ...
