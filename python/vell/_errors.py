"""The exceptions of vell: every failed call raises one, never a silent None."""


class Error(Exception):
    """A call to a device failed.

    Attributes:
        device: the device as "MAC (address)".
        operation: the operation in words ("set device info", "reboot", ...).
        meaning: why, in words.
        code: the number the device gave with its refusal, or None.
    """

    def __init__(self, message, *, device=None, operation=None, meaning=None, code=None):
        super().__init__(message)
        self.device = device
        self.operation = operation
        self.meaning = meaning if meaning is not None else message
        self.code = code


class NoReply(Error):
    """The device did not answer within the call's timeout (or stopped answering).

    Datagrams that did not answer the request (from another address, with
    another seq, of the other header form...) are ignored and counted in the
    message.
    """


class BadCredentials(Error):
    """The device refused the user name and password (its return code 2)."""


class Refused(Error):
    """The device answered and refused or failed the operation.

    Attributes:
        error_no: the device's error number (the execution status's error
            number, or the reply's return code for reads); the same as code.
        meaning: what that number means, in words.
    """

    @property
    def error_no(self):
        return self.code


class BadReply(Error):
    """The device's answer cannot be decoded, or breaks the protocol's limits."""


class LanWarning(UserWarning):
    """Something on the LAN is not to be trusted: one address answering for
    several MACs, one MAC from several addresses, a flood of answers."""
