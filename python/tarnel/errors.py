"""The exception classes of every layer.

The classes of return codes are the very classes `_ck` creates, whose names already say
they live in `tarnel` (`tarnel.Epin_incorrect`), and the classes of the same form that
`tarnel.lowlevel` makes for newer codes: re-exported here, one `except` catches the
errors of every layer, and instances pickle by those names, so they cross process
boundaries.  The names are written out, not copied in a loop, so type checkers know each
of them.  The lookups of the Pythonic layer (a token or an object by its attributes)
raise `LookupError`s of their own, below.
"""

# --- written by scripts/make-errors from _ck's classes; do not edit by hand ---
from _ck import (
    CryptokiException as CryptokiException,
    Eok as Eok,
    Ecancel as Ecancel,
    Ehost_memory as Ehost_memory,
    Eslot_id_invalid as Eslot_id_invalid,
    Egeneral_error as Egeneral_error,
    Efunction_failed as Efunction_failed,
    Earguments_bad as Earguments_bad,
    Eno_event as Eno_event,
    Eneed_to_create_threads as Eneed_to_create_threads,
    Ecant_lock as Ecant_lock,
    Eattribute_read_only as Eattribute_read_only,
    Eattribute_sensitive as Eattribute_sensitive,
    Eattribute_type_invalid as Eattribute_type_invalid,
    Eattribute_value_invalid as Eattribute_value_invalid,
    Edata_invalid as Edata_invalid,
    Edata_len_range as Edata_len_range,
    Edevice_error as Edevice_error,
    Edevice_memory as Edevice_memory,
    Edevice_removed as Edevice_removed,
    Eencrypted_data_invalid as Eencrypted_data_invalid,
    Eencrypted_data_len_range as Eencrypted_data_len_range,
    Efunction_canceled as Efunction_canceled,
    Efunction_not_parallel as Efunction_not_parallel,
    Efunction_not_supported as Efunction_not_supported,
    Ekey_handle_invalid as Ekey_handle_invalid,
    Ekey_size_range as Ekey_size_range,
    Ekey_type_inconsistent as Ekey_type_inconsistent,
    Ekey_not_needed as Ekey_not_needed,
    Ekey_changed as Ekey_changed,
    Ekey_needed as Ekey_needed,
    Ekey_indigestible as Ekey_indigestible,
    Ekey_function_not_permitted as Ekey_function_not_permitted,
    Ekey_not_wrappable as Ekey_not_wrappable,
    Ekey_unextractable as Ekey_unextractable,
    Emechanism_invalid as Emechanism_invalid,
    Emechanism_param_invalid as Emechanism_param_invalid,
    Eobject_handle_invalid as Eobject_handle_invalid,
    Eoperation_active as Eoperation_active,
    Eoperation_not_initialized as Eoperation_not_initialized,
    Epin_incorrect as Epin_incorrect,
    Epin_invalid as Epin_invalid,
    Epin_len_range as Epin_len_range,
    Epin_expired as Epin_expired,
    Epin_locked as Epin_locked,
    Esession_closed as Esession_closed,
    Esession_count as Esession_count,
    Esession_handle_invalid as Esession_handle_invalid,
    Esession_parallel_not_supported as Esession_parallel_not_supported,
    Esession_read_only as Esession_read_only,
    Esession_exists as Esession_exists,
    Esession_read_only_exists as Esession_read_only_exists,
    Esession_read_write_so_exists as Esession_read_write_so_exists,
    Esignature_invalid as Esignature_invalid,
    Esignature_len_range as Esignature_len_range,
    Etemplate_incomplete as Etemplate_incomplete,
    Etemplate_inconsistent as Etemplate_inconsistent,
    Etoken_not_present as Etoken_not_present,
    Etoken_not_recognized as Etoken_not_recognized,
    Etoken_write_protected as Etoken_write_protected,
    Eunwrapping_key_handle_invalid as Eunwrapping_key_handle_invalid,
    Eunwrapping_key_size_range as Eunwrapping_key_size_range,
    Eunwrapping_key_type_inconsistent as Eunwrapping_key_type_inconsistent,
    Euser_already_logged_in as Euser_already_logged_in,
    Euser_not_logged_in as Euser_not_logged_in,
    Euser_pin_not_initialized as Euser_pin_not_initialized,
    Euser_type_invalid as Euser_type_invalid,
    Euser_another_already_logged_in as Euser_another_already_logged_in,
    Euser_too_many_types as Euser_too_many_types,
    Ewrapped_key_invalid as Ewrapped_key_invalid,
    Ewrapped_key_len_range as Ewrapped_key_len_range,
    Ewrapping_key_handle_invalid as Ewrapping_key_handle_invalid,
    Ewrapping_key_size_range as Ewrapping_key_size_range,
    Ewrapping_key_type_inconsistent as Ewrapping_key_type_inconsistent,
    Erandom_seed_not_supported as Erandom_seed_not_supported,
    Erandom_no_rng as Erandom_no_rng,
    Ebuffer_too_small as Ebuffer_too_small,
    Esaved_state_invalid as Esaved_state_invalid,
    Einformation_sensitive as Einformation_sensitive,
    Estate_unsaveable as Estate_unsaveable,
    Ecryptoki_not_initialized as Ecryptoki_not_initialized,
    Ecryptoki_already_initialized as Ecryptoki_already_initialized,
    Emutex_bad as Emutex_bad,
    Emutex_not_locked as Emutex_not_locked,
    Evendor_defined as Evendor_defined,
)
from tarnel.lowlevel import (
    Eaction_prohibited as Eaction_prohibited,
    Eaead_decrypt_failed as Eaead_decrypt_failed,
    Edomain_params_invalid as Edomain_params_invalid,
    Ecurve_not_supported as Ecurve_not_supported,
    Enew_pin_mode as Enew_pin_mode,
    Enext_otp as Enext_otp,
    Eexceeded_max_iterations as Eexceeded_max_iterations,
    Efips_self_test_failed as Efips_self_test_failed,
    Elibrary_load_failed as Elibrary_load_failed,
    Epin_too_weak as Epin_too_weak,
    Epublic_key_invalid as Epublic_key_invalid,
    Efunction_rejected as Efunction_rejected,
    Etoken_resource_exceeded as Etoken_resource_exceeded,
    Eoperation_cancel_failed as Eoperation_cancel_failed,
    Ekey_exhausted as Ekey_exhausted,
    Epending as Epending,
    Esession_async_not_supported as Esession_async_not_supported,
    Eseed_random_required as Eseed_random_required,
    Eoperation_not_validated as Eoperation_not_validated,
    Etoken_not_initialized as Etoken_not_initialized,
    Eparameter_set_not_supported as Eparameter_set_not_supported,
)
# --- end of the written block ---


class NoSuchToken(LookupError):
    """No token matches what `Library.token()` was asked for."""


class MultipleTokens(LookupError):
    """More than one token matches what `Library.token()` was asked for: say more (a
    serial number, say)."""


class NoSuchObject(LookupError):
    """No object matches what `Session.get()` was asked for."""


class MultipleObjects(LookupError):
    """More than one object matches what `Session.get()` was asked for: say more (an
    id, say)."""
