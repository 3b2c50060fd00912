// The built-in demo installation and the generator of large installations.
#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "sim/model.h"

namespace torvin::sim {

namespace {

// Times are minutes relative to the server's start (negative: in the past).
const char* const kDemo = R"JSON({
  "spid": "demo",
  "otherSpids": ["halvane", "nositemap", "ackevent", "storedelivery"],
  "timeZone": "UTC",
  "apps": [
    {"name": "Reports", "value": "reports"},
    {"name": "Maps", "value": "maps"},
    {"name": "Compliance", "value": "compliance"}
  ],
  "users": [
    {"id": "{D0000000-0000-4000-8000-000000000001}", "login": "demo@example.com", "password": "demo",
     "name": "Demo User", "email": "demo@example.com", "loginResult": "0",
     "policy": {"minLength": 6, "requireDigit": true, "requireLower": true, "maxRepeat": 3, "historyCount": 3},
     "recentPasswords": ["demo2023", "winter99"],
     "chartOptions": {"chartType": 2, "scaling": 0, "redLine": 1, "yellowLine": 1, "greenLine": 0, "targetLine": 1}},
    {"id": "{D0000000-0000-4000-8000-000000000002}", "login": "firstlogin@example.com", "password": "first",
     "name": "New Starter", "loginResult": "4",
     "policy": {"minLength": 8, "requireDigit": true, "requireUpper": true, "requireNonLetter": true}},
    {"id": "{D0000000-0000-4000-8000-000000000003}", "login": "recent@example.com", "password": "recent",
     "name": "Recent Reuser", "loginResult": "5", "recentPasswords": ["recent1"],
     "policy": {"minLength": 6, "historyCount": 5}},
    {"id": "{D0000000-0000-4000-8000-000000000004}", "login": "expired@example.com", "password": "expired",
     "name": "Expired Account", "loginResult": "expired"},
    {"id": "{D0000000-0000-4000-8000-000000000005}", "login": "qa@example.com", "password": "qa-Pass1",
     "name": "Quality Assurance"},
    {"id": "{D0000000-0000-4000-8000-000000000006}", "login": "ops@halvane.example",
     "password": "ops-Pass1", "name": "Halvane Operations", "email": "ops@halvane.example"}
  ],
  "groups": [
    {"id": "{6A000000-0000-4000-8000-000000000001}", "name": "Northside Market", "description": "Store 101, 12 Harbour Road",
     "type": "store", "text2": "Region North",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000001}", "name": "Store 101 Refrigeration", "os": "RC-9 4.2",
       "ip": "10.1.1.20", "description": "Rack controller, machine room", "rights": 7,
       "applications": "refrigeration,energy", "number": 101, "type": "Rack controller",
       "siteMap": [["{5A000000-0000-4000-8000-000000000001}", "{5B000000-0000-4000-8000-000000000001}"]],
       "objects": [
        {"name": "Dairy Case", "description": "Multi-deck dairy, aisle 1", "order": 1,
         "instances": [
          {"id": 1001, "key": "{1A000000-0000-4000-8000-000000000001}", "description": "Case Temperature",
           "dataType": "numeric", "units": "F", "order": 1,
           "thresholds": {"mode": 2, "upperGreen": 40, "upperYellow": 42, "upperRed": 45,
                          "lowerGreen": 30, "lowerYellow": 28, "lowerRed": 25, "targetMode": 2,
                          "targetUpper": 38, "targetLower": 33,
                          "customMessages": true, "messages": ["", "", "Dairy case too warm", "", "", "Dairy case freezing"]},
           "series": {"kind": "refrigerated", "base": 36, "amplitude": 2, "noise": 0.6,
                      "defrostEveryHours": 6, "defrostMinutes": 30, "defrostRise": 9, "live": true},
           "chartOptions": {"name": "{1A000000-0000-4000-8000-000000000001}", "chartType": 2, "scaling": 4,
                            "redLine": 1, "yellowLine": 1, "greenLine": 1, "greenLowLine": 1,
                            "yellowLowLine": 1, "redLowLine": 1, "targetLine": 1}},
          {"id": 1002, "key": "{1A000000-0000-4000-8000-000000000002}", "description": "Door Openings",
           "dataType": "count", "order": 2, "series": {"kind": "door", "base": 0, "amplitude": 6}}
         ]},
        {"name": "Freezer Aisle 3", "description": "Low-temperature reach-ins", "order": 2,
         "instances": [
          {"id": 1003, "key": "{1A000000-0000-4000-8000-000000000003}", "description": "Freezer Temperature",
           "dataType": "numeric", "units": "F", "alarmLevel": 8, "value": "11.4",
           "thresholds": {"mode": 0, "upperGreen": 0, "upperYellow": 5, "upperRed": 10},
           "series": {"kind": "freezer", "base": -8, "noise": 0.8, "alarmEveryHours": 8, "alarmRise": 22}},
          {"id": 1004, "key": "{1A000000-0000-4000-8000-000000000004}", "description": "Compressor",
           "dataType": "state", "value": "1", "labelSource": "compressor",
           "labels": [[0, "Off"], [1, "Running"], [2, "Defrost"], [3, "Fault"]]}
         ]},
        {"name": "Produce Case", "description": "Wet rack with misting", "order": 3,
         "instances": [
          {"id": 1005, "key": "{1A000000-0000-4000-8000-000000000005}", "description": "Case Temperature",
           "dataType": "numeric", "units": "F", "alarmLevel": 5, "value": "43.1",
           "thresholds": {"mode": 0, "upperGreen": 40, "upperYellow": 42, "upperRed": 46},
           "series": {"kind": "refrigerated", "base": 41, "noise": 1.0, "defrostRise": 5}},
          {"id": 1006, "key": "{1A000000-0000-4000-8000-000000000006}", "description": "Probe Reading",
           "dataType": "sparse", "units": "F", "value": "38.0",
           "series": {"kind": "sparse", "base": 38, "amplitude": 2, "sparseEveryMinutes": 240}}
         ]},
        {"name": "Walk-in Cooler", "description": "Back room", "order": 4,
         "instances": [
          {"id": 1007, "key": "{1A000000-0000-4000-8000-000000000007}", "description": "Box Temperature",
           "dataType": "numeric", "units": "F", "alarmLevel": 2, "value": "40.6",
           "thresholds": {"mode": 0, "upperGreen": 40, "upperYellow": 43, "upperRed": 47},
           "series": {"kind": "refrigerated", "base": 38.5, "noise": 0.7, "defrostRise": 6}},
          {"id": 1008, "key": "{1A000000-0000-4000-8000-000000000008}", "description": "Door Status",
           "dataType": "status", "value": "0", "labels": [[0, "Closed"], [1, "Open"], [2, "Ajar"]]},
          {"id": 1009, "key": "{1A000000-0000-4000-8000-000000000009}", "description": "Door Alarm",
           "dataType": "event", "value": "0", "labels": [[0, "Normal"], [1, "Alarm"]]},
          {"id": 1010, "key": "{1A000000-0000-4000-8000-00000000000A}", "description": "Evaporator Fan",
           "dataType": "sparse_discrete", "value": "1", "labels": [[0, "Stopped"], [1, "Running"]],
           "commandsEnabled": true}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000002}", "name": "Store 101 HVAC", "os": "BMS 2.1",
       "ip": "10.1.1.30", "description": "Rooftop units", "outOfService": true, "type": "HVAC controller",
       "applications": "hvac", "number": 102,
       "objects": [
        {"name": "Rooftop Unit 1", "outOfService": true, "description": "Sales floor",
         "instances": [
          {"id": 1011, "key": "{1A000000-0000-4000-8000-00000000000B}", "description": "Supply Air",
           "dataType": "numeric", "units": "F", "outOfService": true, "value": "55.2",
           "series": {"kind": "numeric", "base": 55, "amplitude": 4}}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000003}", "name": "Store 101 Energy Meter", "os": "EM-3",
       "ip": "10.1.1.40", "description": "Main incomer", "type": "Meter", "number": 103,
       "objects": [
        {"name": "Main Incomer", "description": "Whole store",
         "instances": [
          {"id": 1012, "key": "{1A000000-0000-4000-8000-00000000000C}", "description": "Demand kW",
           "dataType": "numeric", "units": "kW", "alarmLevel": 10, "value": "",
           "series": {"kind": "numeric", "base": 120, "amplitude": 30, "gaps": [[-1440, 60]]}},
          {"id": 1013, "key": "{1A000000-0000-4000-8000-00000000000D}", "description": "Power Factor",
           "dataType": "percent", "alarmLevel": 10, "value": ""}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000002}", "name": "Distribution Center East", "description": "DC 4, dock side",
     "type": "dc", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000004}", "name": "Trailer 4471", "os": "TT-200",
       "ip": "mobile", "description": "Reefer trailer", "type": "Trailer", "applications": "logistics",
       "number": 4471,
       "objects": [
        {"name": "Shipment Tags", "description": "PO 55012",
         "instances": [
          {"id": 201051, "key": "{1A000000-0000-4000-8000-00000000000E}", "description": "Tag: PO# 55012 Product",
           "dataType": "numeric", "units": "F", "hasTrackingData": true, "value": "35.8",
           "secondaryKey": "{1A000000-0000-4000-8000-00000000000F}",
           "thresholds": {"mode": 2, "upperGreen": 38, "upperYellow": 40, "upperRed": 41,
                          "lowerGreen": 32, "lowerYellow": 31, "lowerRed": 30},
           "series": {"kind": "refrigerated", "base": 35, "noise": 0.5, "defrostRise": 2},
           "tracking": [
            {"shipmentId": "54890", "dataStatus": "notag", "start": -8700, "end": -8100,
             "loadTime": -8690, "departureTime": -8650, "returnTime": -8120, "actionType": "1",
             "link": "/WebTorvin5/Apps/SupplierDelivery/Shipment.aspx?po=54890",
             "normalProps": [["PO Number", "54890"], ["Supplier", "Hill Dairy"],
                             ["Customer", "Northside Market"], ["Carrier", "Eastern Cold Chain"],
                             ["Trailer", "4471"]],
             "fullProps": [["Origin", "Hill Dairy, Main plant"], ["Destination", "DC 4, Dock 12"],
                           ["Product", "Yogurt, 40 cases"]]},
            {"shipmentId": "54980", "dataStatus": "ok", "start": -4400, "end": -3880,
             "loadTime": -4390, "departureTime": -4360, "returnTime": -3900, "actionType": "1",
             "link": "/WebTorvin5/Apps/SupplierDelivery/Shipment.aspx?po=54980",
             "chartLink": {"startIndex": 0, "endIndex": 104},
             "normalProps": [["PO Number", "54980"], ["Supplier", "Hill Dairy"],
                             ["Customer", "Northside Market"], ["Carrier", "Eastern Cold Chain"],
                             ["Trailer", "4471"]],
             "fullProps": [["Origin", "Hill Dairy, Main plant"], ["Destination", "DC 4, Dock 12"],
                           ["Tag Serial", "LT-0090877"], ["Product", "Milk, 60 cases"],
                           ["Tracking Points", "Main plant 4390; Route 22 east 4200; DC 4 gate 3910 (minutes ago)"]]},
            {"shipmentId": "55012", "dataStatus": "ok", "start": -300, "end": 180,
             "loadTime": -290, "departureTime": -265, "returnTime": 200, "actionType": "1",
             "link": "/WebTorvin5/Apps/SupplierDelivery/Shipment.aspx?po=55012",
             "chartLink": {"startIndex": 0, "endIndex": 96},
             "normalProps": [["PO Number", "55012"], ["Supplier", "Green Valley Farms"],
                             ["Customer", "Northside Market"], ["Carrier", "Eastern Cold Chain"],
                             ["Trailer", "4471"]],
             "fullProps": [["Origin", "Green Valley Farms, Plant 3"], ["Destination", "DC 4, Dock 12"],
                           ["Tag Serial", "LT-0091234"], ["Product", "Fresh cream, 48 cases"],
                           ["Last Position", "41.2033 N, 77.1945 W"]]},
            {"shipmentId": "55040", "dataStatus": "ok", "start": 720, "end": 1200,
             "loadTime": 725, "departureTime": 750, "returnTime": 1190, "actionType": "1",
             "link": "/WebTorvin5/Apps/SupplierDelivery/Shipment.aspx?po=55040",
             "normalProps": [["PO Number", "55040"], ["Supplier", "Green Valley Farms"],
                             ["Customer", "Northside Market"], ["Carrier", "Eastern Cold Chain"],
                             ["Trailer", "4471"]]}
           ]},
          {"id": 201081, "key": "{1A000000-0000-4000-8000-00000000000F}", "description": "Trailer Air",
           "dataType": "numeric", "units": "F", "value": "33.9",
           "series": {"kind": "refrigerated", "base": 33, "noise": 1.2, "defrostRise": 7}}
         ]},
        {"name": "Temperature_Summary", "description": "Route temperatures by stop",
         "instances": [
          {"id": 202051, "key": "{1A000000-0000-4000-8000-000000000012}", "description": "Stop 1 Temperature",
           "dataType": "numeric", "units": "F", "value": "34.6",
           "thresholds": {"mode": 0, "upperGreen": 38, "upperYellow": 40, "upperRed": 41},
           "series": {"kind": "refrigerated", "base": 34, "noise": 0.6, "defrostRise": 3}},
          {"id": 202052, "key": "{1A000000-0000-4000-8000-000000000013}", "description": "Stop 2 Temperature",
           "dataType": "numeric", "units": "F", "value": "36.2",
           "thresholds": {"mode": 0, "upperGreen": 38, "upperYellow": 40, "upperRed": 41},
           "series": {"kind": "refrigerated", "base": 35.5, "noise": 0.8, "defrostRise": 4}}
         ]},
        {"name": "Stops_Summary", "description": "Door-open minutes by stop",
         "instances": [
          {"id": 202081, "key": "{1A000000-0000-4000-8000-000000000014}", "description": "Stop 1 Door Open",
           "dataType": "numeric", "units": "min", "value": "12",
           "series": {"kind": "numeric", "base": 12, "amplitude": 5, "noise": 1}},
          {"id": 202082, "key": "{1A000000-0000-4000-8000-000000000015}", "description": "Stop 2 Door Open",
           "dataType": "numeric", "units": "min", "value": "18",
           "series": {"kind": "numeric", "base": 18, "amplitude": 6, "noise": 1}}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000005}", "name": "Dock Door Controller", "os": "DDC 1.0",
       "ip": "10.4.0.12", "type": "Dock", "number": 12,
       "objects": [
        {"name": "Dock 12", "description": "Receiving",
         "instances": [
          {"id": 1016, "key": "{1A000000-0000-4000-8000-000000000010}", "description": "Door Cycles",
           "dataType": "count", "value": "14", "series": {"kind": "door", "amplitude": 3}},
          {"id": 1017, "key": "{1A000000-0000-4000-8000-000000000011}", "description": "Leveler Position",
           "dataType": "integer", "alarmLevel": 10, "value": ""}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000006}", "name": "Legacy Gateway", "os": "GW",
       "ip": "10.4.0.2", "description": "Not reporting", "alarmLevel": 11, "type": "Gateway"}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000003}", "name": "Spare Stores", "description": "No devices yet", "type": "store"},
    {"id": "{6A000000-0000-4000-8000-000000000004}", "name": "LOGISTICS Pool", "description": "Trailers between routes", "type": "logistics"},
    {"id": "{6A000000-0000-4000-8000-000000000005}", "name": "Southgate Market",
     "description": "Store 102, 3 Mill Lane",
     "type": "store", "text2": "Region South",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000007}", "name": "Store 102 Refrigeration",
       "os": "RC-9 4.2", "ip": "10.2.1.20",
       "description": "Rack controller, no acknowledging from the stores", "rights": 1,
       "canAck": false, "applications": "refrigeration", "number": 201, "type": "Rack controller",
       "objects": [
        {"name": "Meat Case", "description": "Service meat counter", "order": 1,
         "instances": [
          {"id": 3001, "key": "{1A000000-0000-4000-8000-000000000016}",
           "description": "Meat Temperature", "dataType": "numeric", "units": "F", "alarmLevel": 6,
           "value": "44.6",
           "thresholds": {"mode": 0, "upperGreen": 40, "upperYellow": 42, "upperRed": 46},
           "series": {"kind": "refrigerated", "base": 39, "noise": 0.9, "defrostRise": 6}},
          {"id": 3002, "key": "{1A000000-0000-4000-8000-000000000017}",
           "description": "Probe 4 Temperature", "dataType": "numeric", "units": "F", "dynamic": true,
           "value": "37.9",
           "series": {"kind": "refrigerated", "base": 37, "noise": 0.5, "defrostRise": 5}},
          {"id": 3003, "key": "{1A000000-0000-4000-8000-000000000018}",
           "description": "Defrost Control", "dataType": "sparse_discrete", "value": "0",
           "labels": [[0, "Off"], [1, "Defrost"]],
           "commandsEnabled": true}
         ]},
        {"name": "Shelf & Bin/1", "description": "Back-room shelving, bin 1", "order": 2,
         "instances": [
          {"id": 3004, "key": "{1A000000-0000-4000-8000-000000000019}",
           "description": "Shelf Temperature", "dataType": "numeric", "units": "F", "value": "39.1",
           "series": {"kind": "refrigerated", "base": 38.5, "noise": 0.4, "defrostRise": 2}}
         ]},
        {"name": "Deli #2 + Cheese", "description": "Deli and cheese island", "order": 3,
         "instances": [
          {"id": 3005, "key": "{1A000000-0000-4000-8000-00000000001A}",
           "description": "Deli Temperature", "dataType": "numeric", "units": "F", "value": "37.4",
           "series": {"kind": "refrigerated", "base": 37, "noise": 0.6, "defrostRise": 7}}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000008}", "name": "Store 102 Walk-ins", "os": "WC-2",
       "ip": "10.2.1.22",
       "description": "Walk-in controller, metrics kept in service by the contractor",
       "canDisableMetric": false, "applications": "refrigeration", "number": 202,
       "type": "Walk-in controller",
       "objects": [
        {"name": "Walk-in Freezer", "description": "Back room freezer",
         "instances": [
          {"id": 3006, "key": "{1A000000-0000-4000-8000-00000000001B}",
           "description": "Freezer Box Temperature", "dataType": "numeric", "units": "F", "alarmLevel": 2,
           "value": "-4.2",
           "thresholds": {"mode": 0, "upperGreen": 0, "upperYellow": 5, "upperRed": 10},
           "series": {"kind": "freezer", "base": -6, "noise": 0.7}},
          {"id": 3007, "key": "{1A000000-0000-4000-8000-00000000001C}",
           "description": "Freezer Evaporator Fan", "dataType": "sparse_discrete", "value": "1",
           "labels": [[0, "Stopped"], [1, "Running"]],
           "commandsEnabled": true},
          {"id": 3008, "key": "{1A000000-0000-4000-8000-00000000001D}", "description": "Floor Probe",
           "dataType": "numeric", "units": "F", "outOfService": true, "value": "12.0",
           "series": {"kind": "numeric", "base": 12, "amplitude": 1}}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000009}", "name": "Store 102 Case Lighting",
       "os": "LP-1", "ip": "10.2.1.24",
       "description": "Lighting panel, thresholds set by head office", "canEditThreshold": false,
       "applications": "lighting", "number": 203, "type": "Lighting panel",
       "objects": [
        {"name": "Sales Floor", "description": "Case and aisle lighting",
         "instances": [
          {"id": 3009, "key": "{1A000000-0000-4000-8000-00000000001E}", "description": "Light Level",
           "dataType": "percent", "value": "82",
           "thresholds": {"mode": 1, "lowerGreen": 70, "lowerYellow": 60, "lowerRed": 40},
           "series": {"kind": "numeric", "base": 80, "amplitude": 10, "noise": 1}},
          {"id": 3010, "key": "{1A000000-0000-4000-8000-00000000001F}",
           "description": "Lighting Schedule", "dataType": "status", "value": "1", "labels": [[0,
           "Off"], [1, "On"], [2, "Night"]]}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-00000000000A}", "name": "Store 102 Energy Meter", "os": "EM-3",
       "ip": "10.2.1.40", "description": "Main incomer, events handled by the energy desk",
       "canEditEvent": false, "number": 204, "type": "Meter",
       "objects": [
        {"name": "Main Incomer", "description": "Whole store",
         "instances": [
          {"id": 3011, "key": "{1A000000-0000-4000-8000-000000000020}", "description": "Demand kVA",
           "dataType": "numeric", "units": "kW", "value": "96.4",
           "series": {"kind": "numeric", "base": 95, "amplitude": 20, "noise": 2}},
          {"id": 3012, "key": "{1A000000-0000-4000-8000-000000000021}", "description": "Meter Alarm",
           "dataType": "event", "value": "0", "labels": [[0, "Normal"], [1, "Alarm"]]}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-00000000000B}", "name": "Store 102 Facility Monitor",
       "os": "FM-2", "ip": "10.2.1.50", "description": "Restrooms and back of house", "rights": 1,
       "applications": "facility", "number": 205, "type": "facility_v2",
       "objects": [
        {"name": "Restrooms", "description": "Customer restrooms",
         "instances": [
          {"id": 3013, "key": "{1A000000-0000-4000-8000-000000000022}",
           "description": "Room Temperature", "dataType": "numeric", "units": "F", "value": "70.2",
           "series": {"kind": "numeric", "base": 70, "amplitude": 2, "noise": 0.3}},
          {"id": 3014, "key": "{1A000000-0000-4000-8000-000000000023}", "description": "Exhaust Fan",
           "dataType": "numeric", "units": "%", "outOfService": true, "value": "0",
           "series": {"kind": "numeric", "base": 60, "amplitude": 20}},
          {"id": 3015, "key": "{1A000000-0000-4000-8000-000000000024}",
           "description": "Hand Dryer Power", "dataType": "numeric", "units": "W", "alarmLevel": 10,
           "value": ""},
          {"id": 3016, "key": "{1A000000-0000-4000-8000-000000000025}",
           "description": "Leak Detector", "dataType": "status", "alarmLevel": 10, "value": "",
           "labels": [[0, "Dry"], [1, "Wet"]]}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000006}", "name": "Inbound Shipments",
     "description": "Supplier deliveries to DC 4",
     "type": "SU-IN", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-00000000000C}", "name": "DC 4 Receiving Readers", "os": "TR-5",
       "ip": "10.4.0.30", "description": "Tag readers at the receiving doors", "rights": 1,
       "applications": "SupplierDelivery", "number": 401, "type": "Tag reader",
       "objects": [
        {"name": "Receiving Tags", "description": "Tags read at receiving",
         "instances": [
          {"id": 3017, "key": "{1A000000-0000-4000-8000-000000000026}",
           "description": "Tag: PO# 56101 Produce", "dataType": "numeric", "units": "F",
           "nodeClass": 3999, "value": "36.4",
           "series": {"kind": "refrigerated", "base": 36, "noise": 0.5, "defrostRise": 2}},
          {"id": 3018, "key": "{1A000000-0000-4000-8000-000000000027}",
           "description": "Tag: PO# 56114 Dairy", "dataType": "numeric", "units": "F",
           "nodeClass": 3999, "value": "38.8",
           "series": {"kind": "refrigerated", "base": 38, "noise": 0.5, "defrostRise": 2}},
          {"id": 3019, "key": "{1A000000-0000-4000-8000-000000000028}",
           "description": "Dock Temperature", "dataType": "numeric", "units": "F", "value": "45.0",
           "series": {"kind": "numeric", "base": 45, "amplitude": 3, "noise": 0.5}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000007}", "name": "Outbound Shipments",
     "description": "DC 4 to the stores",
     "type": "SU-OUT", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-00000000000D}", "name": "DC 4 Shipping Readers", "os": "TR-5",
       "ip": "10.4.0.31", "description": "Tag readers at the shipping doors", "rights": 1,
       "applications": "DCPending,DCPerformance", "number": 402, "type": "Tag reader",
       "objects": [
        {"name": "Shipping Tags", "description": "Tags read at the shipping doors",
         "instances": [
          {"id": 3020, "key": "{1A000000-0000-4000-8000-000000000029}",
           "description": "Tag: Load 7781 Stores 101-102", "dataType": "numeric", "units": "F",
           "nodeClass": 3999, "value": "35.2",
           "series": {"kind": "refrigerated", "base": 35, "noise": 0.5, "defrostRise": 2}},
          {"id": 3021, "key": "{1A000000-0000-4000-8000-00000000002A}",
           "description": "Pending Loads", "dataType": "count", "value": "3",
           "series": {"kind": "door", "amplitude": 2}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000008}", "name": "QSR Inbound Shipments",
     "description": "Quick-service restaurant deliveries",
     "type": "SU-INQSR", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-00000000000E}", "name": "QSR Receiving Reader", "os": "TR-5",
       "ip": "10.4.0.32", "description": "Tag reader, QSR dock", "applications": "SuCarrierActive",
       "number": 403, "type": "Tag reader",
       "objects": [
        {"name": "QSR Tags", "description": "Quick-service tags",
         "instances": [
          {"id": 3022, "key": "{1A000000-0000-4000-8000-00000000002B}",
           "description": "Tag: PO# 56230 Frozen", "dataType": "numeric", "units": "F",
           "nodeClass": 3999, "value": "-2.1",
           "series": {"kind": "freezer", "base": -3, "noise": 0.6}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-000000000009}", "name": "Outbound Scorecards",
     "description": "DC 4 outbound cold chain",
     "type": "OUTBOUND", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-00000000000F}", "name": "DC 4 Outbound Scorecard", "os": "SC",
       "ip": "10.4.0.40", "description": "Loads in range and on time", "rights": 1,
       "applications": "PlantPerformance", "number": 404, "type": "outbound scorecard",
       "objects": [
        {"name": "Scorecard", "description": "On-time and in-range loads",
         "instances": [
          {"id": 3023, "key": "{1A000000-0000-4000-8000-00000000002C}",
           "description": "Loads In Range", "dataType": "percent", "value": "97",
           "series": {"kind": "numeric", "base": 96, "amplitude": 2}},
          {"id": 3024, "key": "{1A000000-0000-4000-8000-00000000002D}",
           "description": "Loads On Time", "dataType": "percent", "value": "92",
           "series": {"kind": "numeric", "base": 91, "amplitude": 4}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-00000000000A}", "name": "Cold Chain DC 4",
     "description": "Cold-chain monitoring at DC 4",
     "type": "CTM:DC", "text2": "Region East",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000010}", "name": "DC 4 Cold Chain Monitor",
       "os": "CTM 3", "ip": "10.4.0.41", "description": "Route exceptions and dock air", "rights": 1,
       "applications": "DCPending", "number": 405, "type": "Cold chain monitor",
       "objects": [
        {"name": "ctm_input_routes", "description": "Route exceptions (CTM input)",
         "instances": [
          {"id": 3025, "key": "{1A000000-0000-4000-8000-00000000002E}",
           "description": "Route Exceptions", "dataType": "count", "value": "2",
           "series": {"kind": "door", "amplitude": 1}}
         ]},
        {"name": "Dock Air", "description": "Shipping dock air",
         "instances": [
          {"id": 3026, "key": "{1A000000-0000-4000-8000-00000000002F}",
           "description": "Dock Air Temperature", "dataType": "numeric", "units": "F",
           "value": "41.0",
           "series": {"kind": "numeric", "base": 41, "amplitude": 2, "noise": 0.4}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-00000000000B}", "name": "poms Parts Ordering",
     "description": "Service parts on order",
     "type": "poms", "text2": "Head office",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000011}", "name": "Service parts orders", "os": "POMS",
       "ip": "10.9.0.5", "description": "Parts ordered for the stores", "rights": 1,
       "applications": "poms", "number": 501, "type": "Order desk",
       "objects": [
        {"name": "Open Orders", "description": "Parts on order",
         "instances": [
          {"id": 3027, "key": "{1A000000-0000-4000-8000-000000000030}",
           "description": "Orders Pending", "dataType": "count", "value": "4",
           "series": {"kind": "door", "amplitude": 2}},
          {"id": 3028, "key": "{1A000000-0000-4000-8000-000000000031}", "description": "Orders Late",
           "dataType": "count", "value": "1", "series": {"kind": "door", "amplitude": 1}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-00000000000C}", "name": "RAILCAR Yard Milltown",
     "description": "Reefer railcars in the yard",
     "type": "rail", "text2": "Region North",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000012}", "name": "Railcar RC 2207", "os": "RR-400",
       "ip": "mobile", "description": "Reefer railcar", "applications": "logistics", "number": 2207,
       "type": "Railcar",
       "objects": [
        {"name": "Reefer Unit", "description": "Refrigeration unit",
         "instances": [
          {"id": 3029, "key": "{1A000000-0000-4000-8000-000000000032}", "description": "Return Air",
           "dataType": "numeric", "units": "F", "value": "34.1",
           "series": {"kind": "refrigerated", "base": 34, "noise": 0.8, "defrostRise": 6}}
         ]}
       ]}
     ]},
    {"id": "{6A000000-0000-4000-8000-00000000000D}", "name": "TRUCK and TRAILER Fleet",
     "description": "Delivery trucks and trailers",
     "type": "fleet", "text2": "Region North",
     "devices": [
      {"id": "{DE000000-0000-4000-8000-000000000013}", "name": "Route 12 Truck", "os": "TT-300",
       "ip": "mobile", "description": "Store delivery truck, route 12", "rights": 1,
       "applications": "routes", "number": 12, "type": "Truck",
       "objects": [
        {"name": "Cargo Box", "description": "Refrigerated box",
         "instances": [
          {"id": 3030, "key": "{1A000000-0000-4000-8000-000000000033}",
           "description": "Cargo Temperature", "dataType": "numeric", "units": "F", "value": "36.8",
           "series": {"kind": "refrigerated", "base": 36, "noise": 0.9, "defrostRise": 5}}
         ]}
       ]},
      {"id": "{DE000000-0000-4000-8000-000000000014}", "name": "Trailer 5120", "os": "TT-200",
       "ip": "mobile", "description": "Reefer trailer", "applications": "trailers", "number": 5120,
       "type": "Trailer",
       "objects": [
        {"name": "Reefer", "description": "Trailer reefer unit",
         "instances": [
          {"id": 3031, "key": "{1A000000-0000-4000-8000-000000000034}", "description": "Reefer Air",
           "dataType": "numeric", "units": "F", "value": "35.5",
           "series": {"kind": "refrigerated", "base": 35, "noise": 1.0, "defrostRise": 6}}
         ]}
       ]}
     ]}
  ],
  "events": [
    {"id": 501, "instance": "{1A000000-0000-4000-8000-000000000003}", "type": 100, "start": -95, "priority": 3,
     "label1": "Freezer Aisle 3", "label2": "Freezer Temperature", "text4": "High temperature",
     "correctiveActions": "<CA><MSG>Check the door seals and the evaporator for ice. Move product to a working freezer if the temperature stays above 10 F.</MSG><ACTION function=\"closeevent\">Product moved to backup freezer</ACTION><ACTION function=\"priority=2\">Door seal replaced</ACTION><ACTION function=\"closeevent,priority=1\">Evaporator defrosted manually</ACTION></CA>",
     "notes": [
       {"time": -80, "user": "{D0000000-0000-4000-8000-000000000001}",
        "markup": "<NOTE severity=\"3\"><MSG>Technician called, ETA 30 minutes.</MSG></NOTE>"},
       {"time": -40, "user": "{D0000000-0000-4000-8000-000000000005}",
        "markup": "<NOTE severity=\"3\"><MSG>Seal torn at the bottom corner.</MSG><ACTION id=\"1\" temp=\"12\">Completed Action - Door seal replaced.  temperature = 12</ACTION></NOTE>"}
     ]},
    {"id": 502, "instance": "{1A000000-0000-4000-8000-000000000001}", "type": 100, "start": -1500, "end": -1410, "priority": 2,
     "label1": "Dairy Case", "label2": "Case Temperature", "text4": "High temperature",
     "correctiveActions": "<CA><MSG>Check that the case is not overloaded.</MSG><ACTION function=\"closeevent\">Load line corrected</ACTION></CA>",
     "notes": [{"time": -1420, "user": "{D0000000-0000-4000-8000-000000000001}",
                "markup": "<NOTE severity=\"2\"><ACTION id=\"0\">Completed Action - Load line corrected</ACTION></NOTE>"}]},
    {"id": 503, "instance": "{1A000000-0000-4000-8000-000000000005}", "type": 101, "start": -30, "priority": 1,
     "label1": "Produce Case", "label2": "Case Temperature", "text4": "Temperature rising",
     "correctiveActions": "<CA><MSG>Watch the case; no action needed yet.</MSG></CA>"},
    {"id": 504, "instance": "{1A000000-0000-4000-8000-000000000007}", "type": 102, "start": -300, "priority": 4,
     "label1": "Walk-in Cooler", "label2": "Box Temperature", "text4": "Sensor failure",
     "correctiveActions": "<CA><MSG>Replace the sensor and take a manual reading every hour.</MSG><ACTION function=\"closeevent\">Sensor replaced</ACTION></CA>"},
    {"id": 505, "instance": "{1A000000-0000-4000-8000-00000000000E}", "type": 220, "start": -240, "priority": 3,
     "label1": "Trailer 4471", "label2": "Tag: PO# 55012 Product", "text4": "Delivery out of range",
     "correctiveActions": "<CA><MSG>Take three manual product temperatures and decide on the delivery.</MSG></CA>",
     "shipment": {"po": "55012", "supplier1": "Green Valley Farms", "supplier2": "Plant 3",
                  "distributor1": "Eastern Cold Chain", "distributor2": "DC 4", "customer": "Northside Market"},
     "shipmentProperties": {"temp1": "39.5"}},
    {"id": 506, "instance": "{1A000000-0000-4000-8000-00000000000E}", "type": 221, "start": -4000, "end": -3900, "priority": 2,
     "label1": "Trailer 4471", "label2": "Tag: PO# 54980 Product", "text4": "Delivery checked", "resolution": 1,
     "resolutionText": "Shipment was accepted.",
     "shipment": {"po": "54980", "supplier1": "Hill Dairy", "supplier2": "Main plant",
                  "distributor1": "Eastern Cold Chain", "distributor2": "DC 4", "customer": "Northside Market"},
     "notes": [{"time": -3905, "user": "{D0000000-0000-4000-8000-000000000001}",
                "markup": "<NOTE severity=\"2\"><ACTION id=\"1\" resolution=\"accepted\">Completed Action - Resolution selected.. Shipment was accepted.</ACTION></NOTE>"}]},
    {"id": 507, "instance": "{1A000000-0000-4000-8000-000000000009}", "type": 103, "start": -2000, "end": -1985, "priority": 2,
     "label1": "Walk-in Cooler", "label2": "Door Alarm", "text4": "Door left open",
     "correctiveActions": "<CA><MSG>Close the door and check the product temperature.</MSG><ACTION function=\"closeevent\">Door closed</ACTION></CA>"}
  ],
  "web": {
    "available": true,
    "update": {"version": "4.2.0", "url": "https://downloads.example.com/torvin/4.2.0/",
               "notes": "Faster chart loading and shipment tracking details."}
  },
  "stickyNotes": [
    {"id": 1, "instance": "{1A000000-0000-4000-8000-000000000003}", "time": -120,
     "user": "{D0000000-0000-4000-8000-000000000001}", "text": "Door gasket reported torn; parts ordered."},
    {"id": 2, "instance": "{1A000000-0000-4000-8000-000000000003}", "time": -20,
     "user": "{D0000000-0000-4000-8000-000000000005}", "text": "Seal replaced; watch the recovery"},
    {"id": 3, "device": "{DE000000-0000-4000-8000-000000000001}", "time": -600,
     "user": "{D0000000-0000-4000-8000-000000000001}", "text": "Rack controller firmware updated to 4.2"},
    {"id": 4, "device": "{DE000000-0000-4000-8000-000000000001}", "object": "Dairy Case", "time": -300,
     "user": "{D0000000-0000-4000-8000-000000000005}", "text": "Case cleaned; night covers fitted"},
    {"id": 5, "instance": "{1A000000-0000-4000-8000-000000000007}", "time": -45,
     "user": "{D0000000-0000-4000-8000-000000000001}", "text": "Shelf readings:\tTop 39 F\tBottom 37 F"}
  ]
})JSON";

// Labels of the generated discrete metrics.
const std::array<const char*, 4> kStateLabels = {"Off", "Running", "Defrost", "Fault"};

// With variety, the groups take these kinds in turn: what their name gets and their type, the
// two things the provider's group menu items are chosen by.
struct GroupKind {
    // Text appended to the generated "Group NNN" name. It is empty for most kinds, so only the
    // rail, fleet and poms kinds change the name; e.g. group index 1 gives "Group 002 RAILCAR".
    const char* nameSuffix;
    // Copied into the group's groupType. The poms value also marks the group's devices, whose
    // names then get " orders" in SpreadDeviceKinds.
    const char* type;
};
// Picked by group index modulo 9, so the kinds repeat every nine groups: index 0 takes the first,
// plain entry, index 8 the poms entry, and index 9 starts again at the plain one.
const std::array<GroupKind, 9> kGroupKinds = {{{"", ""},
                                               {" RAILCAR", "rail"},
                                               {" TRUCK", "fleet"},
                                               {"", "SU-IN"},
                                               {"", "SU-OUT"},
                                               {"", "SU-INQSR"},
                                               {"", "OUTBOUND"},
                                               {"", "CTM:DC"},
                                               {" poms", "poms"}}};

// With variety, the devices take these application areas and device types in turn.
struct DeviceKind {
    // Copied into the device's applications; the first entry leaves it empty.
    const char* applications;
    // Copied into the device's deviceType; the first entry leaves it empty.
    const char* type;
};
// Picked by the running device number modulo 7. For example, with 3 devices per group, the device
// at index 1 of group index 2 has k = 2 * 3 + 1 = 7 and wraps back to the first, empty entry.
const std::array<DeviceKind, 7> kDeviceKinds = {{{"", ""},
                                                 {"routes", "Truck"},
                                                 {"trailers", "Trailer"},
                                                 {"SupplierDelivery", "Tag reader"},
                                                 {"DCPending", "Tag reader"},
                                                 {"PlantPerformance", "outbound scorecard"},
                                                 {"facility", "facility_v2"}}};

// Device number k (from 0, across groups): the rights value alternates 0 and 1, and one right
// after the other is taken away (none, acknowledge, disable, thresholds, events). 2, 5, 7 (and
// 11 for the quiet devices) have no common factor, so every pairing turns up.
void SpreadDeviceKinds(SimDevice& dev, long long k, bool ordersGroup) {
    // k % 2 gives 0 for even and 1 for odd running numbers, so neighbouring devices always differ
    // in rights, even across a group boundary.
    dev.rights = static_cast<int>(k % 2);
    // At most one flag is cleared per device, and a device with k % 5 == 0 keeps all of them. For
    // example, k = 7 gives 7 % 5 = 2, so only canDisableMetric is turned off, while rights is 7 %
    // 2 = 1.
    switch (k % 5) {
        case 1:
            dev.canAck = 0;
            break;
        case 2:
            dev.canDisableMetric = 0;
            break;
        case 3:
            dev.canEditThreshold = 0;
            break;
        case 4:
            dev.canEditEvent = 0;
            break;
        // Remainder 0: no right is taken away, so devices 0, 5, 10 … keep every flag the caller
        // left on them.
        default:
            break;
    }
    // Chosen by a modulus different from those for the rights and the flags. For k = 8 the device
    // gets rights 0, loses canEditThreshold (8 % 5 = 3) and takes entry 8 % 7 = 1, routes on a
    // Truck.
    const DeviceKind& kind = kDeviceKinds[static_cast<std::size_t>(k) % kDeviceKinds.size()];
    dev.applications = kind.applications;
    dev.deviceType = kind.type;
    // Appended to the name the caller has already set, so a device of a poms group reads, e.g.,
    // "Device 009-002 orders". The caller passes true only when the group's type is poms.
    if (ordersGroup) dev.name += " orders";
}

// With variety, by the metric's number: status and event metrics, dynamic metrics, shipment
// tags, metrics that take commands, and a few out of service or unavailable. The metrics of a
// quiet device are all at level 0 (a device with nothing to acknowledge).
void SpreadMetricKinds(SimInstance& in, bool quiet) {
    // Every rule below keys on the instance id alone. The generator numbers ids from 1 across the
    // whole installation, so a given id gets the same kinds whatever the group, device and object
    // counts are.
    const std::int64_t n = in.instanceId;
    // Ids ending in 6 become status metrics and ids ending in 7 event metrics. Ids ending in 4,
    // which the generator made state metrics, are never changed here, because their remainder
    // differs.
    if (n % 10 == 6 || n % 10 == 7) {
        const bool status = n % 10 == 6;
        // The data type is replaced whatever the generator chose, here always a refrigerated
        // numeric metric, since only ids ending in 4 were given another type.
        in.dataType = status ? "status" : "event";
        // The series kind follows the new data type, replacing the refrigerated series the
        // generator set.
        in.series.kind = in.dataType;
        in.value = "0";
        // The old label source is dropped and the label list is replaced wholesale by two entries,
        // values 0 and 1; the value "0" set above therefore reads Closed or Normal.
        in.labelSource.clear();
        in.labels = {{0, status ? "Closed" : "Normal"}, {1, status ? "Open" : "Alarm"}};
    }
    // Ids ending in 8, e.g. 18 or 128, become dynamic.
    if (n % 10 == 8) in.dynamic = 1;
    // n % 20 == 9 holds for 9, 29, 49 and so on, so every other id ending in 9 gets this node
    // class.
    if (n % 20 == 9) in.nodeClass = 3999;
    // Ids ending in 2 take commands; the generator made these numeric metrics.
    if (n % 10 == 2) in.commandsEnabled = 1;
    // One id in fifty is out of service: 3, 53, 103 and so on.
    if (n % 50 == 3) in.outOfService = 1;
    // Runs after the status block, so a status metric can still lose its value. Id 36 first
    // becomes a status metric with value "0"; then 36 % 170 == 36 sets severity 10 and empties the
    // value. Ids 13 and 163 (163 % 150 == 13) match the first test.
    if (n % 150 == 13 || n % 170 == 36) {
        in.severity = 10;
        in.value.clear();
    }
    // Applied last so it overrides any severity set above or by the generator. A value emptied by
    // the unavailable rule stays empty even on a quiet device.
    if (quiet) in.severity = 0;
}

}  // namespace

// The string is built from kDemo once, on the first call; a function-local static is initialised
// only once, even if first calls run concurrently. The returned reference stays valid until the
// program ends.
const std::string& DemoInstallationJson() {
    static const std::string s = kDemo;
    return s;
}

// Parses items as comma-separated name=value pairs, checks the node count, then builds groups ×
// devices × objects × instances in one nested walk. Ids come from MakeGuid with the seed and a
// running counter. Values, severities and times are taken from a hash of that counter and the
// seed, and now anchors event and note times. Events and sticky notes are added while the metrics
// are made, and the next-id counters are set from their counts at the end.
Installation GenerateInstallation(const std::string& items, std::uint64_t seed, SimTime now) {
    // Counts start at 0, so a level that is not named yields no nodes there or below. alarms
    // starts at 1, so metrics keep their severities unless "alarms=0" is given.
    long long g = 0, d = 0, o = 0, i = 0, variety = 0, alarms = 1;
    std::stringstream ss(items);
    std::string item;
    // An empty items string makes no pass and gives an empty tree. A trailing comma ends the loop
    // without an extra item, but an empty item at the start or between commas has no '=' and is
    // rejected below. A repeated name overwrites the earlier value.
    while (std::getline(ss, item, ',')) {
        std::size_t eq = item.find('=');
        // When eq is npos, substr takes the whole item as the name.
        std::string k = item.substr(0, eq);
        // v stays -1 when there is no '=', so "groups" alone fails as a bad item.
        long long v = -1;
        if (eq != std::string::npos) {
            char* end = nullptr;
            // Parsed in base 10. strtoll skips leading white space, so "groups= 5" reads 5. An
            // empty value such as "groups=" parses nothing and leaves end on the terminating null,
            // so it reads as 0 rather than failing.
            v = std::strtoll(item.c_str() + eq + 1, &end, 10);
            // Any text after the digits, as in "groups=5x", marks the item bad.
            if (*end) v = -1;
        }
        // Accepted values lie in 0..100000. A negative number, a value strtoll clamps on overflow,
        // and every parse failure above (v = -1) all land here.
        if (v < 0 || v > 100000) throw ConfigError("--generate: bad item \"" + item + "\"");
        // The order of tests matters. The first variety and alarms tests match only when v is 0 or
        // 1, so a larger value falls to the next test with the same name, which throws its own
        // message rather than the unknown-item one.
        if (k == "groups")
            g = v;
        else if (k == "devices")
            d = v;
        else if (k == "objects")
            o = v;
        else if (k == "instances")
            i = v;
        else if (k == "variety" && v <= 1)
            variety = v;
        else if (k == "variety")
            throw ConfigError("--generate: variety is 0 or 1");
        else if (k == "alarms" && v <= 1)
            alarms = v;
        else if (k == "alarms")
            throw ConfigError("--generate: alarms is 0 or 1");
        else
            throw ConfigError("--generate: unknown item \"" + k +
                              "\" (groups, devices, objects, instances, variety, alarms)");
    }
    // Each level's running product is capped at 5,000,000. The || short-circuits, so a deeper
    // product is formed only once the shallower one is at most 5,000,000; with each factor at most
    // 100000, none can overflow long long. E.g. groups=100, devices=100, objects=10, instances=60
    // gives 10,000, then 100,000, then 6,000,000, which throws. A zero level makes the deeper
    // products 0.
    if (g * d > 5'000'000 || g * d * o > 5'000'000 || g * d * o * i > 5'000'000)
        throw ConfigError("--generate: more than 5,000,000 nodes");
    Installation ins;
    // The spid is always demo, as in the built-in installation.
    ins.spid = "demo";
    SimUser u;
    // The demo user takes counter 0, and groups, devices and metrics start at counter 1, so none
    // of them passes MakeGuid the same (seed, counter) pair as this user.
    u.id = MakeGuid(seed, 0);
    u.login = "demo@example.com";
    u.password = "demo";
    u.email = u.login;
    u.name = "Demo User";
    // push_back stores a copy. u stays in scope because the sticky notes below take their user id
    // from it.
    ins.users.push_back(u);
    // With variety, the staff user is added second, after the demo user.
    if (variety) {
        // The maker's staff and the provider ids that switch the provider's own items on.
        SimUser staff;
        // XOR with a nonzero constant never returns seed unchanged, so this call's arguments never
        // equal the demo user's (seed, 0).
        staff.id = MakeGuid(seed ^ 0x5eed, 0);
        staff.login = "ops@halvane.example";
        staff.password = "ops-Pass1";
        staff.email = staff.login;
        staff.name = "Halvane Operations";
        ins.users.push_back(staff);
        // The same provider ids as the built-in demo's otherSpids.
        ins.otherSpids = {"halvane", "nositemap", "ackevent", "storedelivery"};
    }
    // n is the MakeGuid counter. It is bumped once per group, device and metric in build order: a
    // group, then each of its devices followed by all of that device's metrics. Objects take no
    // id. number is the metric id, counted from 1 over the whole installation.
    std::uint64_t n = 1;
    std::int64_t number = 1;
    // 64 bytes hold the longest text written here, e.g. "Device 100000-100000" at the 100000
    // limit.
    char buf[64];
    // One reserve per level avoids regrowing each vector while it fills.
    ins.groups.reserve(static_cast<std::size_t>(g));
    for (long long gi = 0; gi < g; ++gi) {
        SimGroup grp;
        grp.id = MakeGuid(seed, n++);
        // %03lld pads to at least three digits: index 0 gives "Group 001", index 1233 gives "Group
        // 1234".
        std::snprintf(buf, sizeof buf, "Group %03lld", gi + 1);
        grp.name = buf;
        if (variety) {
            // Group index modulo 9 picks the kind; e.g. index 10 gives 10 % 9 = 1, so "Group 011
            // RAILCAR" with type rail.
            const GroupKind& kind = kGroupKinds[static_cast<std::size_t>(gi) % kGroupKinds.size()];
            grp.name += kind.nameSuffix;
            grp.groupType = kind.type;
        }
        grp.devices.reserve(static_cast<std::size_t>(d));
        for (long long di = 0; di < d; ++di) {
            SimDevice dev;
            // The device's id uses the counter value after its group's and before its own
            // metrics'.
            dev.id = MakeGuid(seed, n++);
            std::snprintf(buf, sizeof buf, "Device %03lld-%03lld", gi + 1, di + 1);
            dev.name = buf;
            // The device number restarts at 1 in each group, unlike the running index passed
            // below.
            dev.number = static_cast<int>(di + 1);
            // gi * d + di numbers devices from 0 across all groups; e.g. d = 4, group index 2,
            // device index 1 gives k = 9. The name must be set first, because the poms case
            // appends to it.
            if (variety) SpreadDeviceKinds(dev, gi * d + di, grp.groupType == "poms");
            dev.objects.reserve(static_cast<std::size_t>(o));
            for (long long oi = 0; oi < o; ++oi) {
                SimObject ob;
                // With variety, names a page address must encode and the CTM input objects.
                const std::string ordinal = std::to_string(oi + 1);
                // The object index modulo 5 picks the form. For example, index 7 gives 7 % 5 = 2
                // and "Deli #8 + Cheese", while index 9 gives "ctm_input 10". Without variety
                // every object is "Object n".
                if (!variety || oi % 5 < 2)
                    ob.name = "Object " + ordinal;
                else if (oi % 5 == 2)
                    ob.name = "Deli #" + ordinal + " + Cheese";
                else if (oi % 5 == 3)
                    ob.name = "Shelf & Bin/" + ordinal;
                else
                    ob.name = "ctm_input " + ordinal;
                ob.instances.reserve(static_cast<std::size_t>(i));
                for (long long ii = 0; ii < i; ++ii) {
                    SimInstance in;
                    // Post-increment: the first metric built gets 1, the next 2, across all
                    // devices and groups.
                    in.instanceId = number++;
                    // n is incremented after the key, so the hash below uses the counter value one
                    // past the key's.
                    in.key = MakeGuid(seed, n++);
                    std::snprintf(buf, sizeof buf, "Metric %lld", ii + 1);
                    in.description = buf;
                    // * binds tighter than ^, so this is n times the constant, XORed with seed, in
                    // unsigned 64-bit arithmetic that wraps on overflow. Severity, value, state,
                    // event start, note time and note shift for this metric are all taken from h.
                    std::uint64_t h = n * 2654435761ULL ^ seed;
                    // Severity is non-zero only when h is a multiple of 17, and then it is h % 10,
                    // so 0 is still possible: h = 170 gives 0, h = 187 (17 × 11) gives 7.
                    in.severity = (h % 17 == 0) ? static_cast<int>(h % 10) : 0;
                    // Ids ending in 4, such as 4, 14 and 24, are state metrics.
                    if (in.instanceId % 10 == 4) {
                        // A discrete metric: its value is a state with a label.
                        in.dataType = "state";
                        // h % 4 picks one of the four labelled states, stored as text.
                        in.value = std::to_string(h % kStateLabels.size());
                        in.labelSource = "compressor";
                        // The labels are numbered 0 to 3 in the order of kStateLabels, so value
                        // "1" reads Running.
                        for (std::size_t k = 0; k < kStateLabels.size(); ++k)
                            in.labels.emplace_back(static_cast<int>(k), kStateLabels[k]);
                        in.series.kind = "state";
                    } else {
                        // h % 900 divided by 10 lies in 0.0..89.9 and is written with one decimal;
                        // e.g. h % 900 = 387 gives "38.7".
                        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(h % 900) / 10.0);
                        in.value = buf;
                        in.series.kind = "refrigerated";
                        in.series.base = 36;
                    }
                    // Runs after the base type is chosen, so status and event metrics replace it.
                    // The quiet test uses the same running device index as SpreadDeviceKinds, so
                    // devices 10, 21, 32 … have every metric at level 0.
                    if (variety) SpreadMetricKinds(in, (gi * d + di) % 11 == 10);
                    // A quiet installation: nothing in alarm, nothing to acknowledge.
                    if (!alarms) in.severity = 0;
                    // Yellow and red bands have an open event, as a live metric would.
                    if (in.severity >= 4 && in.severity <= 9) {
                        // Only severities 4 to 9 get an event. Level 10, set for unavailable
                        // metrics, and levels 1 to 3 get none, and alarms=0 has already zeroed
                        // every level.
                        SimEvent e;
                        // Event ids run 1, 2, 3 … in the order the metrics are built.
                        e.id = static_cast<int>(ins.events.size()) + 1;
                        // The key is copied now, because in is moved into its object further down.
                        e.instanceKey = in.key;
                        e.type = 100;
                        // (h >> 8) % 1440 + 1 lies in 1..1440 and is multiplied by 60, so the
                        // event starts 60 to 86,400 time units before now; no end is assigned.
                        e.start = now - static_cast<SimTime>((h >> 8) % 1440 + 1) * 60;
                        // Priority 3 for severities 7 to 9, and 2 for 4 to 6.
                        e.priority = in.severity >= 7 ? 3 : 2;
                        // The device name here already includes any " orders" suffix added by
                        // SpreadDeviceKinds.
                        e.label1 = dev.name;
                        e.label2 = in.description;
                        e.text4 = "High temperature";
                        // Every generated event carries the same corrective-action markup: a
                        // message and one closeevent action.
                        e.correctiveActions =
                            "<CA><MSG>Check the case and move product if needed.</MSG>"
                            "<ACTION function=\"closeevent\">Product moved</ACTION></CA>";
                        ins.events.push_back(std::move(e));
                    }
                    // Ids that are multiples of 25 (25, 50, 75 …) get a sticky note, whatever
                    // their severity and even when alarms are off.
                    if (in.instanceId % 25 == 0) {
                        SimStickyNote sn;
                        // Note ids count from 1 in build order, like the event ids.
                        sn.id = static_cast<int>(ins.stickyNotes.size()) + 1;
                        // Same form as the event start, but taken from h >> 16: 60 to 86,400 units
                        // before now.
                        sn.time = now - static_cast<SimTime>((h >> 16) % 1440 + 1) * 60;
                        // Every generated note is written by the demo user.
                        sn.userId = u.id;
                        sn.instanceKey = in.key;
                        // Markup as the client writes it: ";" escaped, a tab kept.
                        sn.markup = "<SN><MSG>Checked " + in.description +
                                    "%3B readings logged\tshift " +
                                    std::to_string(1 + (h >> 24) % 3) + "</MSG></SN>";
                        ins.stickyNotes.push_back(std::move(sn));
                    }
                    // Moved last, because the event and note above must copy in.key before in is
                    // left moved-from.
                    ob.instances.push_back(std::move(in));
                }
                dev.objects.push_back(std::move(ob));
            }
            grp.devices.push_back(std::move(dev));
        }
        // Each level is moved into its parent only after its children are complete, so the inner
        // vectors are not copied.
        ins.groups.push_back(std::move(grp));
    }
    // The counter continues after the generated events, so the next event gets events.size() + 1;
    // with no events this is 1.
    ins.nextEventId = static_cast<int>(ins.events.size()) + 1;
    // Likewise for sticky notes: with 4 generated notes the next one gets id 5.
    ins.nextNoteId = static_cast<int>(ins.stickyNotes.size()) + 1;
    return ins;
}

}  // namespace torvin::sim
