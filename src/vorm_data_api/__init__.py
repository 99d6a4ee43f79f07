from vorm_data_api.api import _get_global_var, set_global_var, set_service_depot

__all__ = ["set_global_var", "set_service_depot"]
