'''BlueZ with the maker's Bluetooth LE loggers on it

Extends python-dbusmock's bluez5 template with what that template lacks and
the Bluetooth LE backend needs: devices that advertise manufacturer data, GATT
services and characteristics with WriteValue, StartNotify and StopNotify,
value notifications, connections that resolve their services, and injected
errors.

The loggers themselves are not simulated here: every write is sent out as the
signal org.bluez.Mock.Written (characteristic path, value, write type), and the
test's simulated logger answers through org.bluez.Mock.Notify, which changes
the characteristic's Value as BlueZ does for a notification.

A logger stays in range once added: like BlueZ, a discovery hears it again
(a known device gets a fresh advertisement, one BlueZ has forgotten comes
back), as far as the discovery filter's Pattern (an address) lets it.

Mock methods (interface org.bluez.Mock, object /), besides bluez5's:
  AddLogger(adapter, address, name, rssi, company, data, characteristics)
      a device with one GATT service 6E400001-... holding the characteristics
      listed (UUID texts); returns the device's path
  Advertise(device, rssi, company, data)     a fresh advertisement
  ForgetLogger(device)       BlueZ drops the device and its objects (as it
                             does some time after a discovery), the logger
                             stays in range
  SetInRange(device, bool)   a logger out of range is heard by no discovery
  SetConnectMode(device, mode)   "ok", "fail" (Connect fails), "noresolve"
                                 (connects, but the services never resolve),
                                 "inprogress" or "auth" (Connect answers
                                 InProgress or AuthenticationFailed)
  InjectWriteError(characteristic, error name)   every later write fails
  InjectNotifyError(characteristic, error name)  StartNotify fails
  Notify(characteristic, value)
'''

import dbus

from dbusmock import OBJECT_MANAGER_IFACE, mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (bluez5's methods stay on the mock)

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLUEZ_MOCK_IFACE = 'org.bluez.Mock'
DEVICE_IFACE = 'org.bluez.Device1'
GATT_SERVICE_IFACE = 'org.bluez.GattService1'
GATT_CHRC_IFACE = 'org.bluez.GattCharacteristic1'
SERVICE_UUID = '6e400001-b5a3-f393-e0a9-e50e24dcca42'

state = {'connect': {}, 'write_errors': {}, 'notify_errors': {}, 'services': {}, 'loggers': {}}


def load(mock, parameters):
    for part in state.values():
        part.clear()
    bluez5.load(mock, parameters)


def _manager():
    return mockobject.objects['/']


def _added(path):
    obj = mockobject.objects[path]
    _manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                          [dbus.ObjectPath(path), obj.props])


def _manufacturer(company, data):
    return dbus.Dictionary({dbus.UInt16(company): dbus.Array(data, signature='y', variant_level=1)},
                           signature='qv', variant_level=1)


def _set(obj, iface, changes):
    for key, value in changes.items():
        obj.props[iface][key] = value
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [iface, changes, []])


def _connect(device):
    mode = state['connect'].get(device.path, 'ok')
    if mode == 'fail':
        raise dbus.exceptions.DBusException('le-connection-abort-by-local', name='org.bluez.Error.Failed')
    if mode == 'inprogress':
        raise dbus.exceptions.DBusException('Operation already in progress', name='org.bluez.Error.InProgress')
    if mode == 'auth':
        raise dbus.exceptions.DBusException('Authentication Failed', name='org.bluez.Error.AuthenticationFailed')
    if device.props[DEVICE_IFACE]['Connected']:
        raise dbus.exceptions.DBusException('Already Connected', name='org.bluez.Error.AlreadyConnected')
    _set(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True, variant_level=1)})
    if mode == 'ok':
        _set(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True, variant_level=1)})


def _disconnect(device):
    if not device.props[DEVICE_IFACE]['Connected']:
        raise dbus.exceptions.DBusException('Not Connected', name='org.bluez.Error.NotConnected')
    _set(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False, variant_level=1),
                                'ServicesResolved': dbus.Boolean(False, variant_level=1)})


def _device_of(characteristic):
    return characteristic.path.rsplit('/', 2)[0]


def _connected(characteristic):
    device = mockobject.objects.get(_device_of(characteristic))
    if device is None or not device.props[DEVICE_IFACE]['Connected']:
        raise dbus.exceptions.DBusException('Not connected', name='org.bluez.Error.NotConnected')


def _write_value(characteristic, value, options):
    _connected(characteristic)
    error = state['write_errors'].get(characteristic.path)
    if error:
        raise dbus.exceptions.DBusException('write refused', name=error)
    kind = str(options.get('type', 'request'))
    _manager().EmitSignal(BLUEZ_MOCK_IFACE, 'Written', 'oays',
                          [dbus.ObjectPath(characteristic.path), dbus.Array(value, signature='y'), kind])


def _read_value(characteristic, options):
    _connected(characteristic)
    return characteristic.props[GATT_CHRC_IFACE]['Value']


def _start_notify(characteristic):
    _connected(characteristic)
    error = state['notify_errors'].get(characteristic.path)
    if error:
        raise dbus.exceptions.DBusException('notify refused', name=error)
    _set(characteristic, GATT_CHRC_IFACE, {'Notifying': dbus.Boolean(True, variant_level=1)})


def _stop_notify(characteristic):
    _set(characteristic, GATT_CHRC_IFACE, {'Notifying': dbus.Boolean(False, variant_level=1)})


def _put_logger(mock, logger):
    '''Makes the objects of a logger (device, service, characteristics) as
    BlueZ shows them: the device first, its services once discovered.'''
    path = logger['path']
    props = {
        'Address': dbus.String(logger['address'], variant_level=1),
        'AddressType': dbus.String('random', variant_level=1),
        'Name': dbus.String(logger['name'], variant_level=1),
        'Alias': dbus.String(logger['name'] or logger['address'], variant_level=1),
        'Adapter': dbus.ObjectPath(logger['adapter'], variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'RSSI': dbus.Int16(logger['rssi'], variant_level=1),
        'ManufacturerData': _manufacturer(logger['company'], logger['data']),
        'UUIDs': dbus.Array([SERVICE_UUID], signature='s', variant_level=1),
    }
    mock.AddObject(path, DEVICE_IFACE, props, [
        ('Connect', '', '', _connect),
        ('Disconnect', '', '', _disconnect),
    ])
    service = path + '/service0010'
    mock.AddObject(service, GATT_SERVICE_IFACE, {
        'UUID': dbus.String(SERVICE_UUID, variant_level=1),
        'Device': dbus.ObjectPath(path, variant_level=1),
        'Primary': dbus.Boolean(True, variant_level=1),
        'Includes': dbus.Array([], signature='o', variant_level=1),
    }, [])
    chars = []
    for i, uuid in enumerate(logger['characteristics']):
        char = service + f'/char{0x11 + 2 * i:04x}'
        mock.AddObject(char, GATT_CHRC_IFACE, {
            'UUID': dbus.String(uuid.lower(), variant_level=1),
            'Service': dbus.ObjectPath(service, variant_level=1),
            'Value': dbus.Array([], signature='y', variant_level=1),
            'Notifying': dbus.Boolean(False, variant_level=1),
            'Flags': dbus.Array(['read', 'write', 'write-without-response', 'notify'], signature='s',
                                variant_level=1),
        }, [
            ('ReadValue', 'a{sv}', 'ay', _read_value),
            ('WriteValue', 'aya{sv}', '', _write_value),
            ('StartNotify', '', '', _start_notify),
            ('StopNotify', '', '', _stop_notify),
        ])
        chars.append(char)
    _added(path)
    _added(service)
    for char in chars:
        _added(char)


def _remove_tree(path):
    '''Removes a device's objects, its characteristics first, as BlueZ does.'''
    for child in sorted([p for p in mockobject.objects if p.startswith(path + '/')], key=len, reverse=True) + [path]:
        obj = mockobject.objects.get(child)
        if obj is None:
            continue
        interfaces = list(obj.props.keys())
        _manager().RemoveObject(child)
        _manager().EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                              [dbus.ObjectPath(child), dbus.Array(interfaces, signature='s')])


def _start_discovery(adapter):
    '''bluez5's StartDiscovery, and the loggers in range are heard.'''
    bluez5.StartDiscovery(adapter)
    discovery_filter = adapter.props[ADAPTER_IFACE].get('DiscoveryFilter') or {}
    pattern = str(discovery_filter.get('Pattern', '')).upper()
    for path, logger in list(state['loggers'].items()):
        if not logger['in_range'] or logger['adapter'] != adapter.path:
            continue
        if pattern and not logger['address'].upper().startswith(pattern):
            continue
        if path in mockobject.objects:
            _set(mockobject.objects[path], DEVICE_IFACE, {
                'RSSI': dbus.Int16(logger['rssi'], variant_level=1),
                'ManufacturerData': _manufacturer(logger['company'], logger['data']),
            })
        else:
            _remove_tree(path)  # what a RemoveDevice left of it
            _put_logger(_manager(), logger)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    '''bluez5's adapter, whose discovery hears the loggers in range.'''
    path = bluez5.AddAdapter(self, device_name, system_name)
    mockobject.objects[path].AddMethod(ADAPTER_IFACE, 'StartDiscovery', '', '', _start_discovery)
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sssnqayas', out_signature='s')
def AddLogger(self, adapter, address, name, rssi, company, data, characteristics):
    adapter_path = '/org/bluez/' + adapter
    if adapter_path not in mockobject.objects:
        raise dbus.exceptions.DBusException('no adapter ' + adapter, name=BLUEZ_MOCK_IFACE + '.NoSuchAdapter')
    path = adapter_path + '/dev_' + address.replace(':', '_').upper()
    logger = {'path': path, 'adapter': adapter_path, 'address': str(address), 'name': str(name),
              'rssi': int(rssi), 'company': int(company), 'data': [int(b) for b in data],
              'characteristics': [str(c) for c in characteristics], 'in_range': True}
    state['loggers'][path] = logger
    _put_logger(self, logger)
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='o', out_signature='')
def ForgetLogger(self, device):
    _remove_tree(str(device))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ob', out_signature='')
def SetInRange(self, device, in_range):
    state['loggers'][str(device)]['in_range'] = bool(in_range)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='snqay', out_signature='')
def Advertise(self, device, rssi, company, data):
    logger = state['loggers'].get(str(device))
    if logger:
        logger.update(rssi=int(rssi), company=int(company), data=[int(b) for b in data])
    _set(mockobject.objects[device], DEVICE_IFACE, {
        'RSSI': dbus.Int16(rssi, variant_level=1),
        'ManufacturerData': _manufacturer(company, data),
    })


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def SetConnectMode(self, device, mode):
    state['connect'][device] = mode


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def InjectWriteError(self, characteristic, name):
    state['write_errors'][characteristic] = name


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def InjectNotifyError(self, characteristic, name):
    state['notify_errors'][characteristic] = name


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='oay', out_signature='')
def Notify(self, characteristic, value):
    _set(mockobject.objects[characteristic], GATT_CHRC_IFACE,
         {'Value': dbus.Array(value, signature='y', variant_level=1)})

