-- The vPIC tables and columns the archive builder reads, with vPIC's own
-- names. build_archive.py --fixture (and create_schema() in the tests) runs
-- this script on an empty in-memory database before a fixture's INSERTs.
--
-- A real snapshot may hold more tables and columns; the builder reads only
-- these and matches names case-insensitively, as SQLite does. Tables marked
-- "required" must exist in a snapshot; every other table may be absent and
-- then gives an empty archive table. A column marked "optional" may be absent
-- and then reads as NULL. Columns are declared without NOT NULL on purpose:
-- the builder checks every value itself and names the table, row and column
-- of a bad one, and fixtures can exercise those checks.
--
-- Value rules (the builder's, not SQLite's):
--   ids, years, weights   integers in the 32-bit signed range; NULL is allowed
--                          only where noted and is stored as the null marker
--   times                  'YYYY-MM-DD HH:MM:SS[.ffffff]' or
--                          'YYYY-MM-DDTHH:MM:SS[.fff]Z', UTC; NULL means none
--   texts                  stored verbatim (no trimming)

-- required. Sorted by Wmi (code text) in the archive.
-- MakeId, TruckTypeId, PublicAvailabilityDate may be NULL.
CREATE TABLE Wmi (
    Id INTEGER,
    Wmi TEXT,
    ManufacturerId INTEGER,
    MakeId INTEGER,
    VehicleTypeId INTEGER,
    TruckTypeId INTEGER,
    PublicAvailabilityDate TEXT,
    CreatedOn TEXT
);

-- required. YearTo NULL: open-ended.
CREATE TABLE Wmi_VinSchema (
    Id INTEGER,
    WmiId INTEGER,
    VinSchemaId INTEGER,
    YearFrom INTEGER,
    YearTo INTEGER
);

-- required. TobeQCed (optional column, NULL -> 0) is the schema's excluded flag.
CREATE TABLE VinSchema (
    Id INTEGER,
    Name TEXT,
    TobeQCed INTEGER
);

-- required. Keys is the pattern key; AttributeId the value text.
CREATE TABLE Pattern (
    Id INTEGER,
    VinSchemaId INTEGER,
    Keys TEXT,
    ElementId INTEGER,
    AttributeId TEXT,
    CreatedOn TEXT
);

-- required. NULL IsPrivate -> 0; NULL Code/GroupName/DataType/Decode -> the
-- empty text; NULL weight -> null marker. An element is decodable exactly
-- when Decode is not empty.
CREATE TABLE Element (
    Id INTEGER,
    Name TEXT,
    Code TEXT,
    IsPrivate INTEGER,
    GroupName TEXT,
    DataType TEXT,
    Decode TEXT,
    weight INTEGER
);

-- One make per model is kept: the row with the smallest Id (optional column).
CREATE TABLE Make_Model (
    Id INTEGER,
    MakeId INTEGER,
    ModelId INTEGER
);

-- Duplicate pairs are stored once.
CREATE TABLE Wmi_Make (
    WmiId INTEGER,
    MakeId INTEGER
);

CREATE TABLE EngineModel (
    Id INTEGER,
    Name TEXT
);

CREATE TABLE EngineModelPattern (
    Id INTEGER,
    EngineModelId INTEGER,
    ElementId INTEGER,
    AttributeId TEXT,
    CreatedOn TEXT
);

-- IsActive: optional column, NULL -> 1.
CREATE TABLE DefaultValue (
    Id INTEGER,
    ElementId INTEGER,
    VehicleTypeId INTEGER,
    DefaultValue TEXT,
    IsActive INTEGER,
    CreatedOn TEXT
);

-- VINs whose check digit is known to be wrong; a VIN may occur more than once.
-- Id (optional) only orders equal VINs; IsActive: optional column, NULL -> 1.
CREATE TABLE VinException (
    Id INTEGER,
    VIN TEXT,
    IsActive INTEGER
);

CREATE TABLE Conversion (
    Id INTEGER,
    FromElementId INTEGER,
    ToElementId INTEGER,
    Formula TEXT
);

-- Vehicle specs. TobeQCed: optional column, NULL -> 0 (the excluded flag).
CREATE TABLE VehicleSpecSchema (
    Id INTEGER,
    MakeId INTEGER,
    VehicleTypeId INTEGER,
    TobeQCed INTEGER
);

CREATE TABLE VSpecSchemaPattern (
    Id INTEGER,
    SchemaId INTEGER
);

CREATE TABLE VehicleSpecPattern (
    Id INTEGER,
    VSpecSchemaPatternId INTEGER,
    IsKey INTEGER,
    ElementId INTEGER,
    AttributeId TEXT,
    CreatedOn TEXT
);

-- Duplicate (VehicleSpecSchemaId, ModelId) pairs are stored once.
CREATE TABLE VehicleSpecSchema_Model (
    Id INTEGER,
    VehicleSpecSchemaId INTEGER,
    ModelId INTEGER
);

-- Duplicate (VehicleSpecSchemaId, Year) pairs are stored once.
CREATE TABLE VehicleSpecSchema_Year (
    Id INTEGER,
    VehicleSpecSchemaId INTEGER,
    Year INTEGER
);

-- Lookup tables (Id, Name). A lookup table's number is the position of its
-- lower-cased name in LOOKUP_TABLE_NAMES; ids must be unique within a table.
-- ErrorCode is not created here: when a database has no ErrorCode table the
-- builder stores the decoder's own error-code texts, so fixtures get them
-- without repeating them. A fixture may CREATE TABLE ErrorCode (Id, Name)
-- itself to replace them.
CREATE TABLE BatteryType (Id INTEGER, Name TEXT);
CREATE TABLE BedType (Id INTEGER, Name TEXT);
CREATE TABLE BodyCab (Id INTEGER, Name TEXT);
CREATE TABLE BodyStyle (Id INTEGER, Name TEXT);
CREATE TABLE DestinationMarket (Id INTEGER, Name TEXT);
CREATE TABLE DriveType (Id INTEGER, Name TEXT);
CREATE TABLE EntertainmentSystem (Id INTEGER, Name TEXT);
CREATE TABLE FuelType (Id INTEGER, Name TEXT);
CREATE TABLE GrossVehicleWeightRating (Id INTEGER, Name TEXT);
CREATE TABLE Make (Id INTEGER, Name TEXT);
CREATE TABLE Manufacturer (Id INTEGER, Name TEXT);
CREATE TABLE Model (Id INTEGER, Name TEXT);
CREATE TABLE Steering (Id INTEGER, Name TEXT);
CREATE TABLE Transmission (Id INTEGER, Name TEXT);
CREATE TABLE VehicleType (Id INTEGER, Name TEXT);
CREATE TABLE BrakeSystem (Id INTEGER, Name TEXT);
CREATE TABLE AirBagLocations (Id INTEGER, Name TEXT);
CREATE TABLE WheelBaseType (Id INTEGER, Name TEXT);
CREATE TABLE ValvetrainDesign (Id INTEGER, Name TEXT);
CREATE TABLE EngineConfiguration (Id INTEGER, Name TEXT);
CREATE TABLE AirBagLocFront (Id INTEGER, Name TEXT);
CREATE TABLE FuelDeliveryType (Id INTEGER, Name TEXT);
CREATE TABLE AirBagLocKnee (Id INTEGER, Name TEXT);
CREATE TABLE EVDriveUnit (Id INTEGER, Name TEXT);
CREATE TABLE Country (Id INTEGER, Name TEXT);
CREATE TABLE Pretensioner (Id INTEGER, Name TEXT);
CREATE TABLE SeatBeltsAll (Id INTEGER, Name TEXT);
CREATE TABLE AdaptiveCruiseControl (Id INTEGER, Name TEXT);
CREATE TABLE ABS (Id INTEGER, Name TEXT);
CREATE TABLE AutoBrake (Id INTEGER, Name TEXT);
CREATE TABLE BlindSpotMonitoring (Id INTEGER, Name TEXT);
CREATE TABLE ECS (Id INTEGER, Name TEXT);
CREATE TABLE TractionControl (Id INTEGER, Name TEXT);
CREATE TABLE ForwardCollisionWarning (Id INTEGER, Name TEXT);
CREATE TABLE LaneDepartureWarning (Id INTEGER, Name TEXT);
CREATE TABLE LaneKeepSystem (Id INTEGER, Name TEXT);
CREATE TABLE RearVisibilityCamera (Id INTEGER, Name TEXT);
CREATE TABLE ParkAssist (Id INTEGER, Name TEXT);
CREATE TABLE TrailerType (Id INTEGER, Name TEXT);
CREATE TABLE TrailerBodyType (Id INTEGER, Name TEXT);
CREATE TABLE CoolingType (Id INTEGER, Name TEXT);
CREATE TABLE ElectrificationLevel (Id INTEGER, Name TEXT);
CREATE TABLE ChargerLevel (Id INTEGER, Name TEXT);
CREATE TABLE Turbo (Id INTEGER, Name TEXT);
CREATE TABLE AxleConfiguration (Id INTEGER, Name TEXT);
CREATE TABLE BusFloorConfigType (Id INTEGER, Name TEXT);
CREATE TABLE BusType (Id INTEGER, Name TEXT);
CREATE TABLE CustomMotorcycleType (Id INTEGER, Name TEXT);
CREATE TABLE MotorcycleSuspensionType (Id INTEGER, Name TEXT);
CREATE TABLE MotorcycleChassisType (Id INTEGER, Name TEXT);
CREATE TABLE TPMS (Id INTEGER, Name TEXT);
CREATE TABLE DynamicBrakeSupport (Id INTEGER, Name TEXT);
CREATE TABLE PedestrianAutomaticEmergencyBraking (Id INTEGER, Name TEXT);
CREATE TABLE AutoReverseSystem (Id INTEGER, Name TEXT);
CREATE TABLE AutomaticPedestrainAlertingSound (Id INTEGER, Name TEXT);
CREATE TABLE CAN_AACN (Id INTEGER, Name TEXT);
CREATE TABLE EDR (Id INTEGER, Name TEXT);
CREATE TABLE KeylessIgnition (Id INTEGER, Name TEXT);
CREATE TABLE DaytimeRunningLight (Id INTEGER, Name TEXT);
CREATE TABLE LowerBeamHeadlampLightSource (Id INTEGER, Name TEXT);
CREATE TABLE SemiautomaticHeadlampBeamSwitching (Id INTEGER, Name TEXT);
CREATE TABLE AdaptiveDrivingBeam (Id INTEGER, Name TEXT);
CREATE TABLE RearCrossTrafficAlert (Id INTEGER, Name TEXT);
CREATE TABLE RearAutomaticEmergencyBraking (Id INTEGER, Name TEXT);
CREATE TABLE BlindSpotIntervention (Id INTEGER, Name TEXT);
CREATE TABLE LaneCenteringAssistance (Id INTEGER, Name TEXT);
CREATE TABLE NonLandUse (Id INTEGER, Name TEXT);
CREATE TABLE FuelTankType (Id INTEGER, Name TEXT);
CREATE TABLE FuelTankMaterial (Id INTEGER, Name TEXT);
CREATE TABLE CombinedBrakingSystem (Id INTEGER, Name TEXT);
CREATE TABLE WheelieMitigation (Id INTEGER, Name TEXT);
